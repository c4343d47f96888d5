// Moves inside the source move the copy inside the backup, content and all; only when that
// cannot be done is the old copy deleted and the new place synced afresh.
#include <functional>

#include "mirror/mirror_fixture.h"

namespace salvadex::test {
namespace {

using Moves = MirrorFixture;

// One row of the table. Rows are filled by position, so a new member or a changed order here means
// touching every row of kMoveCases. The source is arranged as it stands after the move, because
// the notification arrives when the move has already happened.
struct MoveCase {
    const char* name;
    std::function<void(Moves&)> arrange;  // the source after the move, the backup before it
    std::string from, to;                 // below the source, or "outside/..." below the outside folder
    bool is_folder;
    // Compared whole and in order: an extra line, such as a deletion where the copy should have
    // been moved, fails the case.
    std::vector<std::string> journal;
    std::function<void(Moves&)> check;
};

// rfind from position 0 tests only the start of the string. substr(7) keeps the slash, so
// "outside/f.txt" becomes t.outside + "/f.txt".
std::string event_path(Moves& t, const std::string& rel) {
    return rel.rfind("outside/", 0) == 0 ? t.outside + rel.substr(7) : t.src(rel);
}

const MoveCase kMoveCases[] = {
    {"a_file_takes_its_copy_along",
     [](Moves& t) {
         // Copy and source differ in bytes, so the check shows that the file at the new place was
         // also brought up to date.
         t.write_file("old.txt", "copy", -1, t.backup);
         t.write_file("new.txt", "source");
     },
     "old.txt", "new.txt", false,
     {"status: File aggiornato: new.txt"},
     [](Moves& t) {
         EXPECT_FALSE(lexists_path(t.in_backup("old.txt")));
         EXPECT_EQ(read_file(t.in_backup("new.txt")), "source");
     }},
    {"a_folder_keeps_its_content",
     [](Moves& t) {
         // The copies say "copy of ..." and the source does not: finding these bytes below dir2
         // proves that the old copies were moved, as a fresh sync could not produce them.
         t.write_file("dir/a.txt", "copy of a", -1, t.backup);
         t.write_file("dir/sub/b.txt", "copy of b", -1, t.backup);
         t.write_file("dir2/a.txt", "a");
         t.write_file("dir2/sub/b.txt", "b");
     },
     "dir", "dir2", true,
     {"status: Cartella creata: dir2"},
     [](Moves& t) {
         EXPECT_FALSE(lexists_path(t.in_backup("dir")));
         EXPECT_EQ(read_file(t.in_backup("dir2/a.txt")), "copy of a");
         EXPECT_EQ(read_file(t.in_backup("dir2/sub/b.txt")), "copy of b");
     }},
    {"into_a_new_folder",
     [](Moves& t) {
         t.write_file("dir/a.txt", "copy of a", -1, t.backup);
         // The backup has neither x nor x/y yet, so the parents must be made before the copy can
         // move. The journal names only the last part, "dir".
         t.write_file("x/y/dir/a.txt", "a");
     },
     "dir", "x/y/dir", true,
     {"status: Cartella creata: dir"},
     [](Moves& t) { EXPECT_EQ(read_file(t.in_backup("x/y/dir/a.txt")), "copy of a"); }},
    {"a_file_onto_the_place_of_a_link",
     [](Moves& t) {
         t.write_file("target.txt", "outside, keep", -1, t.outside);
         // The link holds the new name in the backup. Writing through it would overwrite
         // target.txt outside.
         fs::create_symlink(t.outside + "/target.txt", t.in_backup("new.txt"));
         t.write_file("old.txt", "copy", -1, t.backup);
         t.write_file("new.txt", "source");
     },
     "old.txt", "new.txt", false,
     {"status: File aggiornato: new.txt"},
     [](Moves& t) {
         EXPECT_EQ(read_file(t.outside + "/target.txt"), "outside, keep");
         // lstat does not follow links, so this passes only if the link itself gave way to a
         // regular file.
         EXPECT_TRUE(S_ISREG(lstat_or_throw(t.in_backup("new.txt")).st_mode));
         EXPECT_EQ(read_file(t.in_backup("new.txt")), "source");
     }},
    {"a_folder_into_a_folder_that_was_a_link",
     [](Moves& t) {
         // Here a parent of the new place is the link: following it would put d into the outside
         // folder. It has to become a real folder first.
         fs::create_directory_symlink(t.outside, t.in_backup("lnk"));
         t.write_file("d/a.txt", "copy of a", -1, t.backup);
         t.write_file("lnk/d/a.txt", "a");
     },
     "d", "lnk/d", true,
     {"status: Cartella creata: d"},
     [](Moves& t) {
         EXPECT_TRUE(snapshot_tree(t.outside).empty());
         EXPECT_TRUE(S_ISDIR(lstat_or_throw(t.in_backup("lnk")).st_mode));
         EXPECT_EQ(read_file(t.in_backup("lnk/d/a.txt")), "copy of a");
     }},
    {"a_folder_onto_a_taken_place_is_deleted_and_made_afresh",
     [](Moves& t) {
         t.write_file("d1/a.txt", "copy", -1, t.backup);
         t.write_file("d2/stale.txt", "stale", -1, t.backup);
         t.write_file("d2/a.txt", "a");
     },
     "d1", "d2", true,
     {"status: Cartella eliminata: d1", "status: Cartella creata: d2"},
     [](Moves& t) {
         EXPECT_FALSE(lexists_path(t.in_backup("d1")));
         // The fallback for a folder reports d2 without copying what the source has in it, and
         // what was already there stays.
         EXPECT_FALSE(lexists_path(t.in_backup("d2/a.txt")));
         EXPECT_TRUE(lexists_path(t.in_backup("d2/stale.txt")));
     }},
    {"a_file_whose_old_copy_is_missing_is_copied",
     [](Moves& t) { t.write_file("new.txt", "source"); },
     "old.txt", "new.txt", false,
     {"status: File aggiornato: new.txt"},
     [](Moves& t) { EXPECT_EQ(read_file(t.in_backup("new.txt")), "source"); }},
    {"an_old_copy_behind_a_link_is_never_reached",
     [](Moves& t) {
         t.write_file("f.txt", "outside, keep", -1, t.outside);
         // The old path a/f.txt resolves to the outside file. Moving or deleting it by that path
         // would take a file that is not the backup's, so only the sync of g.txt may show in the
         // journal.
         fs::create_directory_symlink(t.outside, t.in_backup("a"));
         t.write_file("g.txt", "source");
     },
     "a/f.txt", "g.txt", false,
     {"status: File aggiornato: g.txt"},
     [](Moves& t) {
         EXPECT_EQ(read_file(t.outside + "/f.txt"), "outside, keep");
         EXPECT_EQ(read_file(t.in_backup("g.txt")), "source");
     }},
    {"out_of_the_source",
     [](Moves& t) {
         // The new place is not below the source, so there is nothing to sync: the old copy goes
         // and the backup ends up empty.
         t.write_file("f.txt", "copy", -1, t.backup);
         t.write_file("f.txt", "moved away", -1, t.outside);
     },
     "f.txt", "outside/f.txt", false,
     {"status: File eliminato: f.txt"},
     [](Moves& t) { EXPECT_TRUE(snapshot_tree(t.backup).empty()); }},
    {"into_the_source",
     [](Moves& t) { t.write_file("f.txt", "moved in"); },
     "outside/f.txt", "f.txt", false,
     {"status: File aggiornato: f.txt"},
     [](Moves& t) { EXPECT_EQ(read_file(t.in_backup("f.txt")), "moved in"); }},
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

// The cases take a Moves&, which is MirrorFixture itself, so this parameterized fixture can be
// passed to them as it is.
class MoveTable : public MirrorFixture, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTable, MovesTheCopyOrFallsBackToDeleteAndSync) {
    const MoveCase& c = GetParam();
    c.arrange(*this);
    // The outcome returned is not looked at here; the test below covers the one that asks for an
    // alignment.
    ops->move_immediately(event_path(*this, c.from), event_path(*this, c.to), c.is_folder);
    EXPECT_EQ(journal_copy(), c.journal);
    c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Mirror, MoveTable, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy of a folder where the source now has a file is no old copy of it: the move leaves it
// to the alignment, which replaces it.
TEST_F(Moves, AFileOntoAFolderFallsBackAndLeavesTheFolderToTheAlignment) {
    write_file("a.txt", "copy", -1, backup);
    write_file("b.txt/inside.txt", "kept", -1, backup);
    write_file("b.txt", "source");
    // The old copy is deleted even though nothing takes its place yet: until the alignment runs,
    // the backup has no copy of this file.
    EXPECT_EQ(ops->move_immediately(src("a.txt"), src("b.txt"), false), SyncOutcome::align);
    EXPECT_EQ(journal_copy(), std::vector<std::string>{"status: File eliminato: a.txt"});
    EXPECT_EQ(read_file(in_backup("b.txt/inside.txt")), "kept");
    ops->align_immediately(src("b.txt"), true);
    EXPECT_EQ(read_file(in_backup("b.txt")), "source");
}

}  // namespace
}  // namespace salvadex::test
