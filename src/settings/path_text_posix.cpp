// On POSIX systems a path is its bytes: nothing to convert.
#include "settings/path_text.h"

namespace salvadex {

std::filesystem::path path_from_utf8(const std::string& text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace salvadex
