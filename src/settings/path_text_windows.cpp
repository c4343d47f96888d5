// Windows paths are UTF-16; the configuration holds UTF-8.
#include "settings/path_text.h"

#include <windows.h>

#include <climits>
#include <system_error>

namespace salvadex {

std::filesystem::path path_from_utf8(const std::string& text) {
    // The conversion call reports a zero length as an error, so an empty path is answered first.
    if (text.empty()) return {};
    if (text.size() > INT_MAX) throw std::system_error(ERROR_BUFFER_OVERFLOW, std::system_category(), "path");
    const int in = static_cast<int>(text.size());
    // The first call only measures: with no output buffer it returns the UTF-16 units needed.
    // Invalid UTF-8 gives 0 and so throws.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
    if (n <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "UTF-8 path");
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    // Same input and flags as the measuring call, so the result fills wide exactly; with an
    // explicit length no terminator is counted.
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, wide.data(), n);
    return std::filesystem::path(wide);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    // The API takes lengths as int, so a longer path is refused before the cast could cut it.
    if (wide.size() > INT_MAX) throw std::system_error(ERROR_BUFFER_OVERFLOW, std::system_category(), "path");
    const int in = static_cast<int>(wide.size());
    // A lone surrogate (possible in an NTFS name) becomes U+FFFD.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "UTF-16 path");
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace salvadex
