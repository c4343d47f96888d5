#include "engine/deletion_marker_text.h"

#include <windows.h>

namespace salvadex::marker_form {

namespace {

std::wstring convert_in(UINT page, DWORD flags, const std::string& bytes) {
    if (bytes.empty()) return {};
    const int n = ::MultiByteToWideChar(page, flags, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(size_t(n), L'\0');
    ::MultiByteToWideChar(page, flags, bytes.data(), int(bytes.size()), out.data(), n);
    return out;
}

std::string convert_out(UINT page, DWORD flags, const std::wstring& w) {
    if (w.empty()) return {};
    const int n = ::WideCharToMultiByte(page, flags, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(page, flags, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

const char* const kLineEnd = "\r\n";

// A character the ANSI code page lacks becomes its default character ('?'), never a look-alike:
// the path read back then names no file beside the marker, and the clean-up leaves it alone.
std::string encode_path(const std::string& utf8) {
    return convert_out(CP_ACP, WC_NO_BEST_FIT_CHARS, convert_in(CP_UTF8, 0, utf8));
}

std::optional<std::string> decode_path(const std::string& bytes) {
    if (bytes.empty() || bytes.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    const std::wstring w = convert_in(CP_ACP, MB_ERR_INVALID_CHARS, bytes);
    if (w.empty()) return std::nullopt;
    return convert_out(CP_UTF8, 0, w);
}

}  // namespace salvadex::marker_form
