// What an alignment of a folder's copy with the source leaves in the backup among the entries the
// source lacks: a copy still being written under the program's temporary name stays (its rename
// into place may come at any moment), anything else the source lacks goes.
#include <functional>
#include <string>

#include "mirror/mirror_fixture.h"

namespace salvadex::test {
namespace {

struct LeftoverCase {
    const char* name;
    std::string entry;  // its name
    bool link;          // a link rather than a file
    bool kept;
};

const LeftoverCase kLeftoverCases[] = {
    {"file_being_copied", ".salvadex-Ab3xY9.tmp", false, true},
    {"marker_being_written", ".salvadex-4242-7.tmp", false, true},
    {"link_being_made", ".salvadex-Zz09aB.tmp", true, true},
    {"longest_temporary_name", ".salvadex-" + std::string(50, 'q') + ".tmp", false, true},
    {"one_character_too_long", ".salvadex-" + std::string(51, 'q') + ".tmp", false, false},
    {"other_character_inside", ".salvadex-a_b.tmp", false, false},
    {"nothing_between", ".salvadex-.tmp", false, false},
    {"something_before", "x.salvadex-abc.tmp", false, false},
    {"something_after", ".salvadex-abc.tmp.old", false, false},
    {"plain_name", "old.txt", false, false},
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class AlignmentLeftovers : public MirrorFixture, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(AlignmentLeftovers, OnlyTheProgramsCopiesInFlightStay) {
    const LeftoverCase& c = GetParam();
    write_file("d/kept.txt", "in the source");
    write_file("top.txt", "in the source too");
    // The same name directly in the backup folder and in a folder below it.
    for (const std::string& folder : {std::string(), std::string("d/")}) {
        make_dir(folder, backup);
        if (c.link) fs::create_symlink("kept.txt", in_backup(folder + c.entry));
        else write_file(folder + c.entry, "half written", -1, backup);
    }
    write_file("d/gone.txt", "its source is gone", -1, backup);

    ops->align_immediately(source, true);

    for (const std::string& folder : {std::string(), std::string("d/")}) {
        const std::string there = in_backup(folder + c.entry);
        EXPECT_EQ(lexists_path(there), c.kept) << there;
        if (c.kept && !c.link) EXPECT_EQ(read_file(there), "half written") << there;
        if (c.kept && c.link) EXPECT_EQ(fs::read_symlink(there).string(), "kept.txt") << there;
    }
    // The alignment did its work around them.
    EXPECT_FALSE(lexists_path(in_backup("d/gone.txt")));
    EXPECT_EQ(read_file(in_backup("d/kept.txt")), "in the source");
    EXPECT_EQ(read_file(in_backup("top.txt")), "in the source too");
    for (const std::string& line : logs) ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(Mirror, AlignmentLeftovers, ::testing::ValuesIn(kLeftoverCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex::test
