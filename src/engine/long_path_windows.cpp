#include "engine/long_path_windows.h"

#include <windows.h>

#include <system_error>

#include "settings/path_text.h"

namespace salvadex {

std::wstring long_path_form(const std::string& path) {
    std::wstring w;
    try {
        w = path_from_utf8(path).native();
    } catch (const std::system_error&) {
        return {};
    }
    if (w.empty() || w.find(L'\0') != std::wstring::npos) return {};
    if (w.rfind(L"\\\\?\\", 0) == 0) return w;  // taken as it is, as the system takes it
    // GetFullPathNameW resolves what the \\?\ form would take literally.
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return {};
    full.resize(n);
    if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device: no \\?\ form
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace salvadex
