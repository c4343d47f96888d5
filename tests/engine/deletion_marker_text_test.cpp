// The deletion marker's text: what the mirror writes is exactly what the clean-up accepts, and
// nothing else is.
#include "engine/deletion_marker_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/os_types.h"

namespace salvadex {
namespace {

// Windows' markers end their lines CR LF, POSIX ones LF.
const std::string kEol = kPathSeparator == '\\' ? "\r\n" : "\n";
// Ends lines the way the platform not running the test does. The reader takes one form per
// platform, so this one has to be refused.
const std::string kOtherEol = kPathSeparator == '\\' ? "\n" : "\r\n";
const std::string kStamp = "2024-01-02 03:04:05";

// Absolute, with a space in a folder name, so a reader that cut the path at white space would fail
// the round trip.
std::string sample_path() {
    return kPathSeparator == '\\' ? std::string("C:\\Backup\\backup_20240102_000000\\sub dir\\report.docx")
                                  : std::string("/media/backup/backup_20240102_000000/sub dir/report.docx");
}

// Spells the whole text out as literals. The round trip below would still pass if writer and
// reader changed together; this test would not.
TEST(DeletionMarkerText, HasTheTwoLinesInThePlatformsForm) {
    EXPECT_EQ(deletion_marker_text(sample_path(), kStamp),
              "File marcato per cancellazione il " + kStamp + kEol + "File originale: " + sample_path() + kEol);
}

TEST(DeletionMarkerText, WhatIsWrittenIsReadBack) {
    // The reader gives back the path alone; the stamp is only checked for its form.
    EXPECT_EQ(marked_path_in(deletion_marker_text(sample_path(), kStamp)), sample_path());
    // Written at a given instant: the stamp is that instant in local time, a real one.
    const std::string now_text = deletion_marker_text(sample_path(), std::time(nullptr));
    EXPECT_EQ(marked_path_in(now_text), sample_path()) << now_text;
}

TEST(DeletionMarkerText, APathWithAnAccentedLetterIsReadBackAsItWasWhereTheFormCanHoldIt) {
    const std::string path = sample_path() + "-perch\xC3\xA8";  // "perchè" in UTF-8
    const std::string text = deletion_marker_text(path, kStamp);
    const auto back = marked_path_in(text);
    // On POSIX the first operand is false, so nothing is skipped and the path must come back byte
    // for byte. On Windows both an empty result and a changed path lead to the skip.
    if (kPathSeparator == '\\' && (!back || *back != path))
        GTEST_SKIP() << "the system's ANSI code page has no 'è': such a path is written with '?' and names no file";
    EXPECT_EQ(back, path);
}

struct Altered {
    const char* name;
    std::string text;
};

// Each case departs from the accepted text in one respect and is otherwise well formed, so a
// failure points at the one check that let it through. 2024-02-30, for example, has the right
// shape, but February 2024 ends on the 29th: matching digits is not enough.
TEST(DeletionMarkerText, AnythingButTheExactFormIsNoMarker) {
    const std::string head = "File marcato per cancellazione il ";
    const std::string orig = "File originale: ";
    const std::string path = sample_path();
    const std::vector<Altered> cases = {
        {"the other platform's line ends", head + kStamp + kOtherEol + orig + path + kOtherEol},
        {"no final line end", head + kStamp + kEol + orig + path},
        {"a third line", head + kStamp + kEol + orig + path + kEol + "x" + kEol},
        {"an empty line after it", head + kStamp + kEol + orig + path + kEol + kEol},
        {"an impossible date", head + "2024-02-30 03:04:05" + kEol + orig + path + kEol},
        {"a time without seconds", head + "2024-01-02 03:04" + kEol + orig + path + kEol},
        {"a date in another shape", head + "02/01/2024 03:04:05" + kEol + orig + path + kEol},
        {"another first line", "File marked for deletion on " + kStamp + kEol + orig + path + kEol},
        {"another second line", head + kStamp + kEol + "Original file: " + path + kEol},
        {"no path", head + kStamp + kEol + orig + kEol},
        {"a byte order mark", "\xEF\xBB\xBF" + head + kStamp + kEol + orig + path + kEol},
        {"empty", ""},
    };
    // The case's name is printed because the texts differ by as little as one line end.
    for (const Altered& c : cases) EXPECT_FALSE(marked_path_in(c.text).has_value()) << c.name;
}

}  // namespace
}  // namespace salvadex
