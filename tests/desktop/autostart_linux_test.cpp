// The XDG autostart entry: the quoting of its Exec key against awkward executable paths, checked
// by reading it back, by desktop-file-validate and by a real launcher (gio), and which Exec values
// name the executable.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/autostart.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "salvadex-autostart-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool on_path(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The text put between single quotes for sh: every ' closes, escapes and reopens.
std::string sh_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Paths whose every special character must reach the launcher as itself, with the Exec text the
// Desktop Entry rules give for each (before the file's own escaping of backslashes).
struct QuotingCase {
    const char* name;
    std::string folder;  // one folder name below the temporary folder, holding the executable
    std::string exec_tail;  // the Exec value's part for that folder name
};

const QuotingCase kQuoting[] = {
    {"plain", "bin", "bin"},
    {"space", "My Programs", "My Programs"},
    {"double quote", "say \"hi\"", "say \\\"hi\\\""},
    {"single quote", "it's", "it's"},
    {"backslash", "back\\slash", "back\\\\slash"},
    {"dollar", "$HOME and ${PATH}", "\\$HOME and \\${PATH}"},
    {"backtick", "`id` $(id)", "\\`id\\` \\$(id)"},
    {"shell words", "a;b&c|d>e<f*g?h#i~j", "a;b&c|d>e<f*g?h#i~j"},
    {"percent", "100% %U", "100%% %%U"},
    {"equals and brackets", "x=[Desktop Entry]", "x=[Desktop Entry]"},
    {"non-ASCII", "Documenti è già", "Documenti è già"},
    {"tab and newline", "a\tb\nc", "a\tb\nc"},
};

TEST(AutostartQuoting, AwkwardPathsRoundTripThroughTheEntry) {
    TempFolder tmp;
    const std::string place = (tmp.path() / "autostart").string();
    const bool validator = on_path("desktop-file-validate");
    for (const QuotingCase& c : kQuoting) {
        SCOPED_TRACE(c.name);
        const std::string exe = tmp.path().string() + "/" + c.folder + "/salvadex";
        const std::string command = autostart_command_for(exe);
        EXPECT_EQ(command, "\"" + tmp.path().string() + "/" + c.exec_tail + "/salvadex\"");

        write_autostart_value(place, "Salvadex", command);
        const fs::path file = fs::path(place) / "salvadex.desktop";
        const AutostartValue read = read_autostart_value(place, "Salvadex");
        ASSERT_EQ(read.kind, AutostartValue::Kind::text);
        EXPECT_EQ(read.text, command);
        EXPECT_TRUE(autostart_command_names(read.text, exe));
        EXPECT_FALSE(autostart_command_names(read.text, exe + "x"));
        EXPECT_FALSE(autostart_command_names(read.text, tmp.path().string() + "/" + c.folder));

        // One line per key: nothing in the path can start a line or a key of its own.
        const std::string text = read_text(file);
        std::istringstream lines(text);
        std::string line;
        int exec_lines = 0;
        while (std::getline(lines, line)) exec_lines += line.rfind("Exec=", 0) == 0;
        EXPECT_EQ(exec_lines, 1) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;

        if (validator) {
            const std::string cmd = "desktop-file-validate " + sh_quoted(file.string()) + " 2>&1";
            EXPECT_EQ(std::system((cmd + " >/dev/null").c_str()), 0) << text;
        }
    }
    if (!validator) std::printf("desktop-file-validate is not installed: the entries were not validated\n");
}

TEST(AutostartQuoting, PathsAnEntryCannotHoldAreRefused) {
    EXPECT_THROW(autostart_command_for("/opt/a\x01" "b/salvadex"), AutostartError);
    EXPECT_THROW(autostart_command_for("/opt/a\x7f" "b/salvadex"), AutostartError);
    EXPECT_THROW(autostart_command_for("/opt/\xff\xfe/salvadex"), AutostartError);
    EXPECT_THROW(autostart_command_for("/opt/\xc0\xaf/salvadex"), AutostartError);  // overlong "/"
}

// A real launcher starts exactly the executable, with no argument, whatever its path holds.
TEST(AutostartQuoting, GioLaunchesExactlyTheExecutable) {
    if (!on_path("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    TempFolder tmp;
    // GLib looks the program up before expanding %%, so a '%' is left out here.
    const fs::path folder = tmp.path() / "we ird $HOME `id` $(id) \"q\" 'q' \\b ;&|<>*?#~";
    fs::create_directories(folder);
    const fs::path marker = tmp.path() / "marker";
    const fs::path exe = folder / "salvadex";
    std::ofstream(exe) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$0\" > " << sh_quoted(marker.string()) << "\n";
    fs::permissions(exe, fs::perms::owner_all);
    const std::string place = (tmp.path() / "autostart").string();
    write_autostart_value(place, "Salvadex", autostart_command_for(exe.string()));

    const std::string file = place + "/salvadex.desktop";
    ASSERT_EQ(std::system(("gio launch " + sh_quoted(file) + " >/dev/null 2>&1").c_str()), 0) << read_text(file);
    for (int i = 0; i < 250 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_text(marker), "0|" + exe.string());
}

struct NamesCase {
    const char* name;
    std::string command;  // the Exec value
    bool names;
};

TEST(AutostartQuoting, WhichCommandsNameTheExecutable) {
    const std::string exe = "/opt/My App/salvadex";
    const NamesCase cases[] = {
        {"quoted", "\"/opt/My App/salvadex\"", true},
        {"spaces around", "  \"/opt/My App/salvadex\"  ", true},
        {"unquoted, so two arguments", "/opt/My App/salvadex", false},
        {"with an argument", "\"/opt/My App/salvadex\" --minimized", false},
        {"with a field code", "\"/opt/My App/salvadex\" %U", false},
        {"other letter case", "\"/opt/my app/salvadex\"", false},
        {"another program", "\"/opt/My App/other\"", false},
        {"no closing quote", "\"/opt/My App/salvadex", false},
        {"text after the closing quote", "\"/opt/My App/\"salvadex", false},
        {"unknown escape", "\"/opt/My\\ App/salvadex\"", false},
        {"lone percent", "\"/opt/My App/salvadex%\"", false},
        {"empty", "", false},
        {"two quoted halves", "\"/opt/My\" \"App/salvadex\"", false},
    };
    for (const NamesCase& c : cases) {
        EXPECT_EQ(autostart_command_names(c.command, exe), c.names) << c.name;
    }
    EXPECT_TRUE(autostart_command_names("/usr/bin/salvadex", "/usr/bin/salvadex")) << "unquoted, one argument";
    EXPECT_FALSE(autostart_command_names("/usr/bin/sal$vadex", "/usr/bin/sal$vadex")) << "reserved, unquoted";
    EXPECT_TRUE(autostart_command_names("\"/opt/a \\\"b\\\"\"", "/opt/a \"b\"")) << "quotes inside";
}

TEST(AutostartPlace, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(autostart_key_path(), "/somewhere/config/autostart");
    // Relative or empty: not valid, the default applies.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(autostart_key_path(), std::string(std::getenv("HOME")) + "/.config/autostart");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart_key_path(), std::string(std::getenv("HOME")) + "/.config/autostart");
    ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

TEST(AutostartPlace, DeletingWhatIsNotThereIsNoFailure) {
    TempFolder tmp;
    const std::string place = (tmp.path() / "no" / "autostart").string();
    EXPECT_FALSE(delete_autostart_value(place, "Salvadex"));
    EXPECT_EQ(read_autostart_value(place, "Salvadex").kind, AutostartValue::Kind::missing);
    write_autostart_value(place, "Salvadex", autostart_command_for("/usr/bin/salvadex"));
    EXPECT_TRUE(delete_autostart_value(place, "Salvadex"));
    EXPECT_FALSE(fs::exists(fs::path(place) / "salvadex.desktop"));
    EXPECT_FALSE(delete_autostart_value(place, "Salvadex"));
}

// A pipe in the entry's place would block the window's start-up for ever if it were opened;
// a link in its place is removed as a link, and what it points to stays.
TEST(AutostartPlace, OddThingsInTheEntrysPlace) {
    TempFolder tmp;
    const fs::path place = tmp.path() / "autostart";
    fs::create_directories(place);
    ASSERT_EQ(::mkfifo((place / "salvadex.desktop").c_str(), 0600), 0);
    EXPECT_THROW(read_autostart_value(place.string(), "Salvadex"), AutostartError);
    fs::remove(place / "salvadex.desktop");

    const fs::path elsewhere = tmp.path() / "kept.desktop";
    std::ofstream(elsewhere) << "[Desktop Entry]\nExec=/usr/bin/other\n";
    fs::create_symlink(elsewhere, place / "salvadex.desktop");
    EXPECT_TRUE(delete_autostart_value(place.string(), "Salvadex"));
    EXPECT_FALSE(fs::is_symlink(place / "salvadex.desktop"));
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST(AutostartPlace, RunningExecutableIsThisProgram) {
    EXPECT_EQ(fs::path(running_executable_path()), fs::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace salvadex
