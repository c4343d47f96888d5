// Linked into every test program: before any test runs, HOME, APPDATA and XDG_CONFIG_HOME
// point at a fresh temporary folder, so no test can touch the real home.
#include <filesystem>
#include <string>

#include "support/test_platform.h"

namespace {

struct IsolatedHome {
    IsolatedHome() {
        namespace test = salvadex::test;
        const std::filesystem::path home = test::make_temp_folder("salvadex-home");
        std::filesystem::create_directories(home / ".config");
        test::set_env("HOME", home.string());
        test::set_env("APPDATA", (home / "AppData").string());
        test::set_env("XDG_CONFIG_HOME", (home / ".config").string());
        test::set_env("QT_QPA_PLATFORM", "offscreen", false);
    }
} const isolated_home;

}  // namespace
