// The command line of salvadex-backup: which kind of run, or help.
#pragma once

#include <string>
#include <vector>

namespace salvadex::headless {

// Exit codes: the run succeeded; it failed or was stopped; it could not start at all.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitBadSetUp = 2;

enum class Mode {
    new_folder,   // as the main button: a new backup folder with a full copy
    incremental,  // as the countdown: the new-folder decision chooses
    versions,     // --versioni PERCORSO
    search,       // --cerca TESTO
    recover,      // --recupera PERCORSO [--da CARTELLA_DI_BACKUP] [--in CARTELLA]
    help,
};

struct Arguments {
    Mode mode = Mode::new_folder;
    std::string target;  // the path or the text of --versioni, --cerca, --recupera
    std::string from;    // --da: a backup folder's name
    std::string into;    // --in: the folder to recover into
    std::string error;   // set when the command line is not understood
};

Arguments parse_arguments(const std::vector<std::string>& args);

const char* usage_text();

}  // namespace salvadex::headless
