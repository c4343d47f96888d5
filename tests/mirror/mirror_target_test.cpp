// The mirror target: strictly inside its base folder, or none at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/os_types.h"
#include "mirror/mirror_target.h"

namespace salvadex::test {
namespace {

// Checks how an event path becomes a path relative to the source, and how that is paired with the
// backup folder. Each table row goes through relative_below and then mirror_target, and both must
// agree on whether a target exists. The paths are plain strings, and the tests create no files or
// folders for them.
struct TargetCase {
    const char* name;
    std::string source;
    std::string event;
    std::optional<std::string> rel;
};

// In the dot row, "x/.." cancels out and "." is dropped, so "/data/src/x/../y/./z.txt" leaves
// "y/z.txt". "/data/src2/x.txt" also begins with the text "/data/src", so a bare prefix comparison
// would wrongly accept it.
const TargetCase kCases[] = {
    {"file_below", "/data/src", "/data/src/a/b.txt", "a/b.txt"},
    {"source_with_trailing_separator", "/data/src/", "/data/src/b.txt", "b.txt"},
    {"dot_components_resolved", "/data/./src", "/data/src/x/../y/./z.txt", "y/z.txt"},
    {"the_source_itself", "/data/src", "/data/src", std::nullopt},
    {"the_source_itself_spelt_with_dot", "/data/src", "/data/src/.", std::nullopt},
    {"climbing_out", "/data/src", "/data/src/../other/x.txt", std::nullopt},
    {"outside", "/data/src", "/elsewhere/x.txt", std::nullopt},
    {"sibling_with_longer_name", "/data/src", "/data/src2/x.txt", std::nullopt},
    {"parent_of_the_source", "/data/src", "/data", std::nullopt},
    // Windows compares names without regard to letter case (mirror_target_windows_test.cpp).
    {"letter_case", "/data/src", "/data/SRC/x.txt", kPathSeparator == '/' ? std::nullopt : std::optional<std::string>("x.txt")},
    {"odd_names_kept", "/data/src", "/data/src/-x/ spaced /\xc3\xa8.txt", "-x/ spaced /\xc3\xa8.txt"},
    {"empty_source_setting", "", "/data/src/x.txt", std::nullopt},
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class TargetTable : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetTable, StaysStrictlyInsideItsBase) {
    const TargetCase& c = GetParam();
    EXPECT_EQ(relative_below(c.source, c.event), c.rel);
    const auto target = mirror_target(c.source, "/backup/backup_20240101_000000", c.event);
    // ASSERT ends the test on a mismatch, so c.rel is dereferenced below only when it holds a
    // value.
    ASSERT_EQ(target.has_value(), c.rel.has_value());
    if (target) {
        EXPECT_EQ(target->base, "/backup/backup_20240101_000000");
        EXPECT_EQ(target->rel, *c.rel);
    }
}

INSTANTIATE_TEST_SUITE_P(Mirror, TargetTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The event here does lie below the source, so the empty base alone must rule the target out.
TEST(MirrorTarget, NoBaseNoTarget) { EXPECT_FALSE(mirror_target("/data/src", "", "/data/src/x.txt")); }

}  // namespace
}  // namespace salvadex::test
