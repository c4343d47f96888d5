// The mirror target on Windows: the leading components are matched without regard to letter
// case (drive letters and accented letters included), both separators are taken, and another
// drive or share has no target.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirror/mirror_target.h"

namespace salvadex::test {
namespace {

// Runs Windows drive and share paths through relative_below and mirror_target, and expects both to
// agree on whether a target exists. Rows with a target also fix the form of the relative path,
// while the others expect nullopt.
struct WindowsTargetCase {
    const char* name;
    std::string source;
    std::string event;
    // Written with forward slashes even where the event has backslashes: "a\b.txt" below the
    // source is expected as "a/b.txt".
    std::optional<std::string> rel;
};

// Case is ignored only for matching: "c:\DATI\sorgente\A\B.txt" matches the source, yet the rest
// keeps the event's spelling, "A/B.txt". The accented row needs case folding beyond ASCII, since
// its last folder letter differs in case too.
const WindowsTargetCase kCases[] = {
    {"file_below", "C:\\Dati\\Sorgente", "C:\\Dati\\Sorgente\\a\\b.txt", "a/b.txt"},
    {"letter_case_of_the_leading_part_ignored", "C:\\Dati\\Sorgente", "c:\\DATI\\sorgente\\A\\B.txt", "A/B.txt"},
    {"accented_letters_too", "C:\\Perch\xc3\xa9", "C:\\PERCH\xc3\x89\\x.txt", "x.txt"},
    {"forward_separators", "C:/Dati/Sorgente/", "C:\\Dati\\Sorgente\\x.txt", "x.txt"},
    {"dot_components_resolved", "C:\\Dati\\.\\Sorgente", "C:\\Dati\\Sorgente\\x\\..\\y.txt", "y.txt"},
    {"another_drive", "C:\\Dati\\Sorgente", "D:\\Dati\\Sorgente\\x.txt", std::nullopt},
    {"the_source_itself_in_other_case", "C:\\Dati\\Sorgente", "c:\\dati\\sorgente", std::nullopt},
    {"climbing_out", "C:\\Dati\\Sorgente", "C:\\Dati\\Sorgente\\..\\Altro\\x.txt", std::nullopt},
    {"sibling_with_longer_name", "C:\\Dati\\Sorgente", "C:\\Dati\\Sorgente2\\x.txt", std::nullopt},
    {"share_below", "\\\\server\\share\\dati", "\\\\SERVER\\Share\\Dati\\x.txt", "x.txt"},
    {"another_share", "\\\\server\\share\\dati", "\\\\server\\altra\\dati\\x.txt", std::nullopt},
};

void PrintTo(const WindowsTargetCase& c, std::ostream* os) { *os << c.name; }

class WindowsTargetTable : public ::testing::TestWithParam<WindowsTargetCase> {};

TEST_P(WindowsTargetTable, StaysStrictlyInsideItsBase) {
    const WindowsTargetCase& c = GetParam();
    EXPECT_EQ(relative_below(c.source, c.event), c.rel);
    const auto target = mirror_target(c.source, "E:\\Backup\\backup_20240101_000000", c.event);
    // Stops the test when only one side has a value, which keeps the dereference of c.rel below
    // valid.
    ASSERT_EQ(target.has_value(), c.rel.has_value());
    if (target) {
        EXPECT_EQ(target->rel, *c.rel);
    }
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mirror, WindowsTargetTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex::test
