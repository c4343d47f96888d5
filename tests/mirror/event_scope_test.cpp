// Which changes the mirror hears: only what the program writes itself is left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirror/event_scope.h"

namespace salvadex::test {
namespace {

// Two layers are tested here. The table asks is_own_change about single paths, given a source and
// a destination; the last test sends a sequence of events through the wrapper from
// deliver_outside_own_folders and compares what reaches the inner handler, moves that cross the
// border included.
struct ScopeCase {
    const char* name;
    const char* source;
    const char* destination;
    const char* path;
    bool own;
};

// With the source inside the destination, a name like backup_20240101_000000 marks a folder as the
// program's, while /d/backup_foto stays the user's. With the destination inside the source, the
// destination and what lies below it are left out, but by whole path components: /home/u/copie2 is
// not below /home/u/copie.
const ScopeCase kScopeCases[] = {
    {"source_inside_destination", "/d/Lavoro", "/d", "/d/Lavoro/nota.txt", false},
    {"source_inside_destination_deep", "/d/Lavoro", "/d", "/d/Lavoro/a/b/c.txt", false},
    {"inside_a_backup_folder", "/d/Lavoro", "/d", "/d/backup_20240101_000000/nota.txt", true},
    {"a_backup_folder_itself", "/d/Lavoro", "/d", "/d/backup_20240101_000000", true},
    {"a_users_folder_of_a_backup_like_name", "/d/Lavoro", "/d", "/d/backup_foto/x.txt", false},
    {"destination_inside_source", "/home/u", "/home/u/copie", "/home/u/copie/anything", true},
    {"destination_inside_source_itself", "/home/u", "/home/u/copie", "/home/u/copie", true},
    {"beside_a_destination_inside_source", "/home/u", "/home/u/copie", "/home/u/copie2/x", false},
    {"apart", "/home/u", "/mnt/usb", "/home/u/x.txt", false},
};

class ScopeTable : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTable, OnlyTheProgramsOwnFoldersAreLeftOut) {
    const ScopeCase& c = GetParam();
    EXPECT_EQ(is_own_change(c.source, c.destination, c.path), c.own);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mirror, ScopeTable, ::testing::ValuesIn(kScopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventScope, MovesAcrossTheProgramsFoldersBecomeCreationsAndDeletions) {
    std::vector<ChangeEvent> seen;
    const DeliverEvent deliver = deliver_outside_own_folders([&](const ChangeEvent& e) { seen.push_back(e); },
                                                             [] { return std::pair<std::string, std::string>("/d/L", "/d"); });
    using K = ChangeEvent::Kind;
    const std::string own = "/d/backup_20240101_000000/x";
    deliver({K::created, false, "/d/L/a", {}});
    deliver({K::created, false, own, {}});
    deliver({K::moved, false, "/d/L/a", "/d/L/b"});
    // The handler never heard of the old place, so the move arrives as the creation of /d/L/c,
    // still marked as a folder.
    deliver({K::moved, true, own, "/d/L/c"});
    // The other way round, /d/L/b leaves the part that is heard: a deletion with an empty
    // destination path.
    deliver({K::moved, false, "/d/L/b", own});
    // Five events go in and four come out, since the creation inside the backup folder is dropped.
    const std::vector<ChangeEvent> expected = {
        {K::created, false, "/d/L/a", {}},
        {K::moved, false, "/d/L/a", "/d/L/b"},
        {K::created, true, "/d/L/c", {}},
        {K::deleted, false, "/d/L/b", {}},
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace salvadex::test
