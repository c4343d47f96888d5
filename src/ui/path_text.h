// Texts from the window and Qt as file-system paths and back, without losing non-ASCII letters.
#pragma once

#include <filesystem>
#include <system_error>

#include <QString>

namespace salvadex {

inline std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

// The path as text for the window and for Qt's file classes.
inline QString to_text(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

// True when a file-system entry exists at the path; errors count as "no".
inline bool path_exists(const QString& text) {
    std::error_code ec;
    return std::filesystem::exists(to_path(text), ec);
}

}  // namespace salvadex
