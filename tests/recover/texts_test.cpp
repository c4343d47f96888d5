// The plain rules of recovery: paths the user gives, the names beside a different file, folder
// times as shown, and letter case in a search.
#include <gtest/gtest.h>

#include "recover/backup_folders.h"
#include "recover/beside_name.h"
#include "recover/name_match.h"
#include "recover/source_path.h"

namespace salvadex::recover {
namespace {

// Checks the rules of recovery that work on text alone, with no backup made and no file touched. A
// path given by the user becomes a path relative to the source or an error with its reason; a
// backup folder's name supplies the date shown to the user and the one put in a beside name; and a
// name is matched without regard to letter case. Each test stands alone and shares no state with
// the others.
TEST(SourcePathTest, RelativeOrInsideTheSourceIsTakenAndAnythingElseIsRefusedWithAReason) {
    struct Case {
        const char* given;
        const char* rel;     // expected when taken
        const char* reason;  // part of the message when refused
    };
    // "/home/u/srcx/a" begins with the same characters as the source but is outside it, so the
    // comparison must end at a whole path component.
    const Case cases[] = {
        {"docs/note.txt", "docs/note.txt", nullptr},
        {"./docs//note.txt", "docs/note.txt", nullptr},
        {"/home/u/src/docs/note.txt", "docs/note.txt", nullptr},
        {"/home/u/src/", "", nullptr},
        {".", "", nullptr},
        {"../x", nullptr, "\"..\""},
        {"docs/../../x", nullptr, "\"..\""},
        {"/home/u/src/../other/x", nullptr, "\"..\""},
        {"/home/u/srcx/a", nullptr, "fuori dalla cartella sorgente"},
        {"/etc/passwd", nullptr, "fuori dalla cartella sorgente"},
        {"", nullptr, "Indica il percorso"},
        {"a\nb", nullptr, "a capo"},
        {"bad\xff\xfe", nullptr, "UTF-8"},
    };
    for (const Case& c : cases) {
        const SourcePath p = path_in_source("/home/u/src", c.given);
        // Tested as a pointer, because an empty rel is a valid result: "." and "/home/u/src/" both
        // mean the source itself.
        if (c.rel) {
            EXPECT_EQ(p.error, "") << c.given;
            EXPECT_EQ(p.rel, c.rel) << c.given;
        } else {
            EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.given << " -> " << p.error;
        }
    }
}

TEST(BesideNameTest, TheBackupsDateGoesBeforeTheExtensionAndNumbersFollowIt) {
    const char* folder = "backup_20261218_011405";
    EXPECT_EQ(beside_name("note.txt", folder, 1), "note (backup 2026-12-18 01.14.05).txt");
    EXPECT_EQ(beside_name("note.txt", folder, 2), "note (backup 2026-12-18 01.14.05) 2.txt");
    // Only what follows the last dot counts as the extension, so ".tar" stays in front of the
    // date. A leading dot, as in .bashrc, starts no extension.
    EXPECT_EQ(beside_name("archive.tar.gz", folder, 3), "archive.tar (backup 2026-12-18 01.14.05) 3.gz");
    EXPECT_EQ(beside_name(".bashrc", folder, 1), ".bashrc (backup 2026-12-18 01.14.05)");
    EXPECT_EQ(beside_name("Makefile", folder, 1), "Makefile (backup 2026-12-18 01.14.05)");
}

TEST(FolderTimeTest, TheNamesTimeIsShownAsWritten) {
    // The digits are only rearranged, with no time zone applied. The second form has no slash, so
    // it can stand in a file name.
    EXPECT_EQ(display_time("backup_20261218_011405"), "18/12/2026 01:14:05");
    EXPECT_EQ(file_name_time("backup_20261218_011405"), "2026-12-18 01.14.05");
}

TEST(NameMatchTest, LetterCaseDoesNotCountForAsciiLatinGreekAndCyrillic) {
    struct Case {
        const char* part;
        const char* name;
        bool found;
    };
    // The edge cases: "Ÿ" and "ÿ" are not the fixed distance apart that most Latin-1 pairs are;
    // the part must appear unbroken, so "repor" is not in "rep_ort"; accents count, so "é" does
    // not match "e"; and a byte that is not valid UTF-8 does not hide the rest of the name.
    const Case cases[] = {
        {"REPORT", "my_report.PDF", true},   {"perché", "PERCHÉ.txt", true}, {"ÀÈÌÒÙ", "àèìòù", true},
        {"łódź", "ŁÓDŹ 2024", true},           {"ÿ", "Ÿ", true},               {"αβγ", "ΑΒΓ.doc", true},
        {"москва", "МОСКВА", true},            {"repor", "rep_ort", false},    {"é", "e", false},
        {"x", "bad\xff x", true},
    };
    for (const Case& c : cases) {
        NameMatcher m(c.part);
        EXPECT_EQ(m.matches(c.name), c.found) << c.part << " in " << c.name;
    }
}

}  // namespace
}  // namespace salvadex::recover
