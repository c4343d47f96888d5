// Paths as the configuration stores them: UTF-8 text on every platform.
#pragma once

#include <filesystem>
#include <string>

namespace salvadex {

// The path that UTF-8 text names. Throws std::system_error when the text is not valid UTF-8 on a
// platform whose paths are not bytes (Windows).
std::filesystem::path path_from_utf8(const std::string& text);

// The UTF-8 text of a path.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace salvadex
