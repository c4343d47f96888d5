// Folder texts from the window as file-system paths, without losing non-ASCII letters.
#pragma once

#include <filesystem>
#include <system_error>

#include <QString>

namespace salvadex {

inline std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

// True when a file-system entry exists at the path; errors count as "no".
inline bool path_exists(const QString& text) {
    std::error_code ec;
    return std::filesystem::exists(to_path(text), ec);
}

}  // namespace salvadex
