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
    help,
};

struct Arguments {
    Mode mode = Mode::new_folder;
    std::string error;  // set when the command line is not understood
};

Arguments parse_arguments(const std::vector<std::string>& args);

const char* usage_text();

}  // namespace salvadex::headless
