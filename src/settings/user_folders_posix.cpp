// The per-user settings place on POSIX systems: APPDATA where it is set, else the XDG config
// folder.
#include "settings/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace salvadex {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The user's home folder, empty when it cannot be found.
fs::path home_folder() {
    if (std::string home = env("HOME"); !home.empty()) return home;
    // No HOME: ask the password database.
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

fs::path user_settings_base() {
    if (fs::path appdata = env("APPDATA"); !appdata.empty()) return appdata;
    if (fs::path xdg = env("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
    const fs::path home = home_folder();
    return home.empty() ? fs::path() : home / ".config";
}

}  // namespace salvadex
