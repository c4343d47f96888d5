// Where backup_config.json lives.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "settings/config_store.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace salvadex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "backup_config.json";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The user's home folder, empty when it cannot be found.
fs::path home_folder() {
#ifdef _WIN32
    if (std::string profile = env("USERPROFILE"); !profile.empty()) return profile;
    const std::string drive = env("HOMEDRIVE"), path = env("HOMEPATH");
    if (!path.empty()) return fs::path(drive + path);
    return {};
#else
    if (std::string home = env("HOME"); !home.empty()) return home;
    // No HOME: ask the password database.
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
#endif
}

// The parent of the per-user settings folder. APPDATA wins where it is set, as on Windows;
// elsewhere on Windows the home folder, and on Linux the XDG config folder.
fs::path user_settings_base() {
    if (fs::path appdata = env("APPDATA"); !appdata.empty()) return appdata;
#ifdef _WIN32
    return home_folder();
#else
    if (fs::path xdg = env("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
    const fs::path home = home_folder();
    return home.empty() ? fs::path() : home / ".config";
#endif
}

// The per-user settings folder "Salvadex", made with its parents.
std::optional<fs::path> user_settings_folder() {
    const fs::path base = user_settings_base();
    if (base.empty()) return std::nullopt;
    const fs::path folder = base / "Salvadex";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

}  // namespace

bool _is_dir_writable(const fs::path& folder) {
    const fs::path probe = folder / ".writetest.tmp";
    try {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "ok";
        out.close();
        if (out.fail()) return false;
        std::error_code ec;
        return fs::remove(probe, ec) && !ec;
    } catch (...) {
        return false;
    }
}

fs::path get_config_path(const fs::path& exe_dir) {
    try {
        if (!exe_dir.empty() && _is_dir_writable(exe_dir)) return exe_dir / kFileName;
        if (auto folder = user_settings_folder()) return *folder / kFileName;
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        return ec ? fs::path(kFileName) : cwd / kFileName;
    } catch (...) {
        return fs::path(kFileName);  // the working folder, named relatively
    }
}

}  // namespace salvadex
