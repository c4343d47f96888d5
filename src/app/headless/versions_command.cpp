/*
 * Lists the backup folders that hold one path, with the kind or size and the modification time in
 * each. The path is made relative to the source before any backup folder is looked at. The rows
 * are gathered in one string and written together, so an error during the lookup leaves standard
 * output empty.
 */
#include "app/headless/versions_command.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/headless/arguments.h"
#include "app/headless/config_file_check.h"
#include "app/headless/recovery_setup.h"
#include "recover/versions.h"
#include "settings/local_time.h"

namespace salvadex::headless {

namespace {

// A modification time as local "YYYY-MM-DD HH:MM:SS".
std::string local_text(int64_t ns) {
    std::tm tm{};
    // Rounds towards the past for times before 1970 too. Plain division would turn -1 ns into
    // second 0; here (-1 - 999'999'999) / 1'000'000'000 gives -1, the second that contains it.
    const std::time_t secs = std::time_t(ns >= 0 ? ns / 1'000'000'000 : (ns - 999'999'999) / 1'000'000'000);
    if (!to_local_tm(secs, tm)) return "?";
    char out[32];
    // std::tm counts years from 1900 and months from 0, hence the two additions.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

std::string size_text(const recover::ItemVersion& v) {
    switch (v.kind) {
        case recover::ItemKind::folder:
            return "cartella";
        case recover::ItemKind::link:
            return "collegamento";
        // Only kinds other than folder and link show a byte count.
        default:
            return std::to_string(v.size) + " byte";
    }
}

}  // namespace

int run_versions_command(const std::string& path) {
    const std::optional<recover::RecoverSetup> setup = stored_recovery_setup();
    if (!setup) return kExitBadSetUp;
    const std::optional<std::string> rel = source_relative(*setup, path);
    if (!rel) return kExitBadSetUp;
    try {
        const auto folders = recover::list_backup_folders(*setup);
        const std::vector<recover::ItemVersion> versions = recover::find_versions(*setup, folders, *rel);
        if (versions.empty()) {
            // An empty relative path means the source folder itself, so the message names it in
            // words instead of leaving a gap.
            say_err("Nessuna cartella di backup contiene " + (rel->empty() ? std::string("la cartella sorgente") : *rel) + ".\n");
            return kExitRunFailed;
        }
        std::string out;
        // Rows keep the order find_versions returned; nothing is sorted here.
        for (const recover::ItemVersion& v : versions)
            out += v.folder_name + "\t" + size_text(v) + "\t" + local_text(v.mtime_ns) + "\n";
        say_out(out);
        return kExitSuccess;
    } catch (const recover::RecoverError& e) {
        return bad_set_up(e.what());
    }
}

}  // namespace salvadex::headless
