// Whether the configuration file can serve a run at all.
#pragma once

#include <filesystem>
#include <string>

namespace salvadex::headless {

// Empty when the file exists, can be read and holds a JSON object; else why not, in Italian.
// Loading would replace such a file with the defaults, which a run without a window must not
// do behind the user's back: the folders the user chose would be gone.
std::string config_file_problem(const std::filesystem::path& file);

}  // namespace salvadex::headless
