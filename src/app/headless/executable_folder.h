// The folder that holds the running executable, where the program looks first for its
// configuration file.
#pragma once

#include <filesystem>

namespace salvadex::headless {

// Empty when it cannot be worked out; the configuration lookup then goes on to its fall-backs.
std::filesystem::path executable_folder();

}  // namespace salvadex::headless
