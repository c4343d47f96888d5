// The fall-back places, with an executable folder made unwritable as only POSIX systems can here
// (chattr, or a mode that root ignores, so the check drops root).
#include <gtest/gtest.h>

#include "settings/config_store.h"
#include "settings/settings_test_posix.h"
#include "settings/config_fixtures.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::TempFolder;
using test::UnwritableFolder;

class ConfigPathPosix : public test::ConfigPathFolders {};

// Where the file goes when the executable's folder cannot be written.
TEST_F(ConfigPathPosix, UnwritableExeFolderFallsBackInOrder) {
    UnwritableFolder locked(exe);
    if (!locked.ok()) GTEST_SKIP() << "cannot make a folder unwritable here";

    // The last resort, expected by the two rows whose user folder cannot be made.
    const fs::path cwd_file = fs::current_path() / "backup_config.json";
    // For the two optional values, nullopt stands for a variable that is unset and an empty string
    // for one that is set but empty. Both must lead on to the next place.
    struct Case {
        const char* name;
        std::optional<std::string> appdata;
        std::optional<std::string> xdg;
        std::string home;
        fs::path expected;  // the config file
    };
    const fs::path xdg = root / "xdg";
    // The order is APPDATA, XDG_CONFIG_HOME, then .config under HOME, and the first one with a
    // value is final. If its folder cannot be made, the current folder is next, not the next
    // variable: the sixth row has a usable XDG_CONFIG_HOME and still expects cwd_file. Paths below
    // a_file cannot be made by any user, because a_file is a plain file.
    const Case cases[] = {
        {"APPDATA set, parents missing", (root / "app" / "data").string(), xdg.string(), home.string(),
         root / "app" / "data" / "Salvadex" / "backup_config.json"},
        {"APPDATA empty: XDG_CONFIG_HOME", std::string(), xdg.string(), home.string(),
         xdg / "Salvadex" / "backup_config.json"},
        {"APPDATA unset: XDG_CONFIG_HOME", std::nullopt, xdg.string(), home.string(),
         xdg / "Salvadex" / "backup_config.json"},
        {"no APPDATA, XDG_CONFIG_HOME empty: ~/.config", std::nullopt, std::string(), home.string(),
         home / ".config" / "Salvadex" / "backup_config.json"},
        {"neither set: ~/.config", std::string(), std::nullopt, home.string(),
         home / ".config" / "Salvadex" / "backup_config.json"},
        {"APPDATA folder cannot be made", (a_file / "sub").string(), xdg.string(), home.string(), cwd_file},
        {"home folder cannot be made", std::string(), std::nullopt, (a_file / "home").string(), cwd_file},
    };
    for (const Case& c : cases) {
        // Each row sets all three, so values from the machine running the test cannot decide the
        // result.
        EnvOverride appdata("APPDATA", c.appdata);
        EnvOverride xdg_home("XDG_CONFIG_HOME", c.xdg);
        EnvOverride user_home("HOME", c.home);
        const std::string failure = test::run_check(locked, [&]() -> std::string {
            // Checked first, as the user the check runs as: with a writable folder the file would
            // go there and the row would prove nothing about the fall-backs.
            if (_is_dir_writable(exe)) return "exe folder is writable";
            const fs::path got = get_config_path(exe);
            if (got != c.expected) return "got " + got.string();
            if (c.expected != cwd_file && !fs::is_directory(c.expected.parent_path())) return "folder not made";
            return "";
        });
        EXPECT_EQ(failure, "") << c.name;
        EXPECT_TRUE(folder_is_empty(exe)) << c.name;
    }
}

}  // namespace
}  // namespace salvadex
