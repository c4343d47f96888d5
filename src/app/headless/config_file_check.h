// Whether the configuration file can serve a run at all.
#pragma once

#include <filesystem>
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

}  // namespace salvadex::headless
