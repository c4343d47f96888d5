// Linked into every test program: before any test runs, HOME, APPDATA and XDG_CONFIG_HOME
// point at a fresh temporary folder, so no test can touch the real home.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct IsolatedHome {
    IsolatedHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "salvadex-home-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        const std::filesystem::path home(tmpl);
        std::filesystem::create_directories(home / ".config");
        setenv("HOME", tmpl.c_str(), 1);
        setenv("APPDATA", (home / "AppData").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
} const isolated_home;

}  // namespace
