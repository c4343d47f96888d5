// Whether the configuration file can serve a run at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace salvadex::headless {

struct ConfigFileCheck {
    bool missing = false;
    std::string problem;  // why an existing file cannot serve, in Italian; empty when it can
};

// The file must exist, be readable and hold a JSON object. Loading would replace any other
// file with the defaults, which a run without a window must not do behind the user's back: the
// folders the user chose would be gone.
ConfigFileCheck check_config_file(const std::filesystem::path& file);

// The configuration file the program uses (beside the executable, or the user's), when it can
// serve; nullopt with problem saying why (a message for "Errore: ...").
std::optional<std::filesystem::path> usable_config_file(std::string& problem);

// Writes "Errore: {message}" on standard error; returns kExitBadSetUp.
int bad_set_up(const std::string& message);

}  // namespace salvadex::headless
