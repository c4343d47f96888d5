// Whole paths on Windows as the system takes them at any length: the \\?\ form.
#pragma once

#include <string>

namespace salvadex {

// The \\?\ form of a path given as the user gave it (UTF-8): made absolute against the current
// folder, "." and ".." resolved, '/' turned into '\', a drive path prefixed "\\?\" and a UNC path
// (\\server\share\...) turned into "\\?\UNC\server\share\...". A path already in that form is
// left as it is. Empty when the text is no valid path.
std::wstring long_path_form(const std::string& path);

}  // namespace salvadex
