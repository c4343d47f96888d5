// The icon search: packed resources first, then beside the executable, each in its own order,
// with the log line of each outcome.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app_icon.h"
#include "desktop/desktop_test_support.h"
#include "ui/path_text.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::LogLines;
using test::ScratchDir;

// Builds throwaway folders that stand for the packed resources and the executable's folder, runs
// get_app_icon_path on them and checks both the path it returns and the exact lines it logs. A
// table of SearchCase rows covers the order of the names in each place. Separate tests cover the
// program's own resources, a search without packed resources, a folder as an entry, a place that
// fails with an error, and non-ASCII names. Paths pass between QString and filesystem through
// to_text and to_path, and log.fn() feeds the lines into the LogLines object that the checks read.
struct SearchCase {
    const char* name;
    std::vector<std::string> packed;      // files among the packed resources
    std::vector<std::string> beside_exe;  // files beside the executable
    const char* expected_place;           // "packed", "exe" or nullptr (none found)
    const char* expected_name;
    bool letter_case_matters = false;  // the outcome holds only where file names keep letter case apart
};

// Whether the file system of folder tells names apart by letter case alone (Windows' does not).
bool names_differ_by_case(const fs::path& folder) {
    // Writes "Probe" and asks for "probe": if that is found, letter case is ignored here. The
    // probe is removed again so that it does not stay among the files of the search. An error in
    // exists gives false and so counts as case being kept apart.
    test::write_bytes(folder / "Probe", "x");
    std::error_code ec;
    const bool same = fs::exists(folder / "probe", ec);
    fs::remove(folder / "Probe", ec);
    return !same;
}

// The found name is the expected file: where names ignore letter case, "icon.ico" finds Icon.ico.
bool same_file(const fs::path& found, const fs::path& expected) {
    // Compares the identity of the files, not their spelling. The overload with an error code
    // returns false for a missing file instead of throwing, so the caller's expectation fails
    // normally.
    std::error_code ec;
    return fs::equivalent(found, expected, ec);
}

// "<prefix><path>" with the path naming the expected file.
void expect_log_line(const std::string& line, const std::string& prefix, const fs::path& expected) {
    // rfind with position 0 matches at the start alone, so this is a starts-with test. It must
    // stop the helper on failure, because substr would throw on a line shorter than the prefix.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    EXPECT_TRUE(same_file(fs::path(line.substr(prefix.size())), expected)) << line;
}

TEST(AppIconSearch, FirstNameOfTheFirstPlaceThatHasOne) {
    // Rows add files of lower rank to show the order. In "packed PNG comes second", a file system
    // that ignores case would find Icon.ico under the name icon.ico, ahead of icon.png, so that
    // row depends on letter case.
    const SearchCase cases[] = {
        {"packed ICO first", {"backup.ico", "Icon.ico", "icon.png", "icon.ico"}, {"icon.ico"}, "packed", "icon.ico"},
        {"packed PNG comes second", {"backup.ico", "Icon.ico", "icon.png"}, {"icon.ico"}, "packed", "icon.png", true},
        {"packed Icon.ico before backup.ico", {"backup.ico", "Icon.ico"}, {}, "packed", "Icon.ico"},
        {"packed backup.ico last", {"backup.ico", "other.ico"}, {"icon.ico"}, "packed", "backup.ico"},
        {"nothing packed: beside the executable", {}, {"icon.png", "backup.ico", "Icon.ico", "icon.ico"}, "exe",
         "icon.ico"},
        {"beside the executable the PNG comes last", {}, {"icon.png", "backup.ico"}, "exe", "backup.ico"},
        {"beside the executable Icon.ico second", {}, {"icon.png", "backup.ico", "Icon.ico"}, "exe", "Icon.ico"},
        {"only a PNG beside the executable", {"notes.txt"}, {"icon.png"}, "exe", "icon.png"},
        {"letter case counts", {"ICON.ICO"}, {"ICON.PNG", "Backup.ico"}, nullptr, nullptr, true},
        {"none anywhere", {}, {}, nullptr, nullptr},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir packed;
        ScratchDir exe;
        // The executable's folder is probed while still empty, and its answer stands for the
        // packed folder too.
        if (c.letter_case_matters && !names_differ_by_case(exe.path())) {
            std::cout << "[   NOTE   ] " << c.name << ": file names here ignore letter case, not checked\n";
            // Moves on to the next row; GTEST_SKIP would leave the whole test and drop the
            // remaining rows.
            continue;
        }
        // Where case is ignored, "Icon.ico" and "icon.ico" are written to one file, which
        // same_file still accepts under either name.
        for (const std::string& f : c.packed) test::write_bytes(packed / f, "x");
        for (const std::string& f : c.beside_exe) test::write_bytes(exe / f, "x");

        LogLines log;
        const IconPlaces places{to_text(packed.path()), exe.path()};
        const std::optional<QString> found = get_app_icon_path(places, log.fn());

        if (!c.expected_place) {
            EXPECT_FALSE(found.has_value());
            EXPECT_EQ(log.lines, std::vector<std::string>{"Nessuna icona personalizzata trovata"});
            continue;
        }
        // The std::string makes this a comparison of text; == on two const char* would compare
        // addresses.
        const bool in_packed = std::string(c.expected_place) == "packed";
        const fs::path expected = (in_packed ? packed.path() : exe.path()) / c.expected_name;
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(same_file(to_path(*found), expected)) << to_path(*found);
        ASSERT_EQ(log.lines.size(), 1u);
        expect_log_line(log.lines[0], in_packed ? "Trovata icona come risorsa: " : "Trovata icona accanto all'exe: ",
                        expected);
    }
}

TEST(AppIconSearch, TheProgramFindsTheIconPackedIntoIt) {
    ScratchDir exe;
    // A rival beside the executable: the path and log line expected below show that the packed
    // icon wins over it.
    test::write_bytes(exe / "icon.ico", "x");
    LogLines log;
    const std::optional<QString> found = get_app_icon_path(IconPlaces{packed_resource_root, exe.path()}, log.fn());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, ":/icon.ico");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Trovata icona come risorsa: :/icon.ico"});
}

TEST(AppIconSearch, WithoutPackedResourcesTheirNamesAreLookedForBesideTheExecutable) {
    ScratchDir exe;
    test::write_bytes(exe / "icon.png", "x");
    test::write_bytes(exe / "backup.ico", "x");
    const IconPlaces places{std::nullopt, exe.path()};
    // No icon.ico exists in this folder, so resource_path is expected to build the path without
    // requiring the file.
    EXPECT_EQ(to_path(resource_path(places, "icon.ico")), exe / "icon.ico");

    // The packed order applies: icon.png before backup.ico, and it counts as a resource.
    LogLines log;
    // The order used beside the executable would pick backup.ico here, so finding icon.png shows
    // which order was applied.
    const std::optional<QString> found = get_app_icon_path(places, log.fn());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(to_path(*found), exe / "icon.png");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Trovata icona come risorsa: " + (exe / "icon.png").string()});
}

TEST(AppIconSearch, AnyEntryCountsEvenAFolder) {
    ScratchDir packed;
    ScratchDir exe;
    // The packed folder stays empty so that the search goes on to the executable's place, where a
    // directory bears the icon's name.
    fs::create_directories(exe / "Icon.ico");
    LogLines log;
    const std::optional<QString> found = get_app_icon_path(IconPlaces{to_text(packed.path()), exe.path()}, log.fn());
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(same_file(to_path(*found), exe / "Icon.ico")) << to_path(*found);
}

TEST(AppIconSearch, AFolderThatCannotBeExaminedIsLoggedAndTheSearchEnds) {
    ScratchDir packed;
    ScratchDir base;
    // A loop of links: looking inside it fails with an error, not with "absent".
    std::error_code ec;
    fs::create_symlink(base / "b", base / "a", ec);
    if (!ec) fs::create_symlink(base / "a", base / "b", ec);
    // symlink_status looks at the link itself without following it, so the loop does no harm here.
    // If no link is there despite the reported success, the test is skipped.
    if (!ec && !fs::is_symlink(fs::symlink_status(base / "a", ec))) ec = std::make_error_code(std::errc::not_supported);
    if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    LogLines log;
    const std::optional<QString> found = get_app_icon_path(IconPlaces{to_text(packed.path()), base / "a"}, log.fn());
    EXPECT_FALSE(found.has_value());
    // One error line and one closing line: the failure is not logged again for each remaining
    // name.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].rfind("Errore nel cercare icona accanto all'exe: ", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find("symbolic links"), std::string::npos) << log.lines[0];
    EXPECT_EQ(log.lines[1], "Nessuna icona personalizzata trovata");
}

TEST(AppIconSearch, NonAsciiFolderNamesSurvive) {
    ScratchDir packed;
    ScratchDir base;
    const fs::path exe = base / "Programmi è più";
    // Nothing else here creates this folder, so the test relies on write_bytes making it.
    test::write_bytes(exe / "icon.ico", "x");
    LogLines log;
    const std::optional<QString> found = get_app_icon_path(IconPlaces{to_text(packed.path()), exe}, log.fn());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(to_path(*found), exe / "icon.ico");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Trovata icona accanto all'exe: " + (exe / "icon.ico").string()});
}

}  // namespace
}  // namespace salvadex
