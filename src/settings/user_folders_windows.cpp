// The per-user settings place on Windows: %APPDATA%, else the user's profile folder. The
// environment is read as UTF-16 so names outside the ANSI code page survive.
#include "settings/user_folders.h"

#include <windows.h>

#include <string>

namespace salvadex {

namespace fs = std::filesystem;

namespace {

std::wstring env(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};  // unset (or empty)
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n counts the terminating null when the buffer was too small
    }
    return {};
}

// The user's home folder, empty when it cannot be found.
fs::path home_folder() {
    if (std::wstring profile = env(L"USERPROFILE"); !profile.empty()) return profile;
    const std::wstring drive = env(L"HOMEDRIVE"), path = env(L"HOMEPATH");
    if (!path.empty()) return fs::path(drive + path);
    return {};
}

}  // namespace

fs::path user_settings_base() {
    if (std::wstring appdata = env(L"APPDATA"); !appdata.empty()) return appdata;
    return home_folder();
}

}  // namespace salvadex
