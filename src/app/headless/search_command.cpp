/*
 * Searches the backup folders for a piece of a name and prints the matches sorted by path. The
 * text is checked before the configuration is read, the folders are listed once, and the results
 * refer to them by index. Finding nothing is a failed run, while a RecoverError is reported as a
 * set-up error.
 */
#include "app/headless/search_command.h"

#include "app/headless/arguments.h"
#include "app/headless/config_file_check.h"
#include "app/headless/recovery_setup.h"
#include "recover/search.h"
#include "recover/source_path.h"

namespace salvadex::headless {

int run_search_command(const std::string& text) {
    if (text.empty() || !recover::is_plain_utf8(text))
        return bad_set_up("indica una parte di nome da cercare, in UTF-8 e su una riga.");
    const std::optional<recover::RecoverSetup> setup = stored_recovery_setup();
    if (!setup) return kExitBadSetUp;
    try {
        const auto folders = recover::list_backup_folders(*setup);
        // Sized from the same list that later turns folder indexes into names, so folders must
        // stay unchanged until printing ends.
        recover::SearchResults results(folders.size());
        recover::WorkHooks hooks;
        hooks.log = [](const std::string& line) { say_err(line + "\n"); };
        recover::search_backups(*setup, folders, text, results, hooks);
        if (results.size() == 0) {
            say_err("Nessun elemento trovato nei backup per \"" + text + "\".\n");
            return kExitRunFailed;
        }
        std::string out;
        for (const uint32_t id : results.by_path()) {
            out += results.path(id);
            // A tab ends the path and spaces separate the folders: a path held by A and B prints
            // as path, tab, "A B".
            char sep = '\t';
            for (const size_t f : results.folders_of(id)) out += sep + folders[f].name, sep = ' ';
            out += '\n';
            // Large results go out in pieces of a little over 64 KiB, which bounds the buffer. The
            // test follows the line end, so a piece holds whole lines.
            if (out.size() > 65536) say_out(out), out.clear();
        }
        say_out(out);
        return kExitSuccess;
    } catch (const recover::RecoverError& e) {
        return bad_set_up(e.what());
    }
}

}  // namespace salvadex::headless
