/*
 * Gives the recovery commands their folders, their path check and their output.
 * stored_recovery_setup must succeed first, because source_relative resolves the user's path
 * against the source it returns. Both report the problem themselves, so a caller only has to
 * return its exit code.
 */
#include "app/headless/recovery_setup.h"

#include <cstdio>

#include "app/console_text.h"
#include "app/headless/config_file_check.h"
#include "app/headless/folder_texts.h"
#include "recover/source_path.h"
#include "settings/config_store.h"

namespace salvadex::headless {

std::optional<recover::RecoverSetup> stored_recovery_setup() {
    std::string problem;
    const std::optional<std::filesystem::path> file = usable_config_file(problem);
    // The comma runs bad_set_up for its message, drops the code it returns and yields nullopt.
    if (!file) return bad_set_up(problem), std::nullopt;
    ConfigStore config(*file);
    const LoadedFields loaded = config.load_config();
    const RunFolders folders = take_run_folders(config);
    // A source that is gone is no reason to refuse: what it held is still in the backups.
    if (folders.source.empty() || folders.destination.empty()) return bad_set_up(folders.error), std::nullopt;
    // A missing current backup folder is passed on as an empty string and does not refuse the
    // recovery.
    return recover::RecoverSetup{folders.source, folders.destination, loaded.current_backup_folder.value_or("")};
}

std::optional<std::string> source_relative(const recover::RecoverSetup& setup, const std::string& given) {
    const recover::SourcePath p = recover::path_in_source(setup.source, given);
    // The error text decides, not an empty rel: the source folder itself has an empty relative
    // path.
    if (!p.error.empty()) return bad_set_up(p.error), std::nullopt;
    return p.rel;
}

void say_out(const std::string& text) {
    write_console_text(stdout, text);
    // Flushing at each call keeps standard output and standard error in call order when both go to
    // the same place.
    std::fflush(stdout);
}

void say_err(const std::string& text) {
    write_console_text(stderr, text);
    std::fflush(stderr);
}

}  // namespace salvadex::headless
