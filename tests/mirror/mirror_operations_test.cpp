// The four mirror operations on a real tree: what each does to the backup, the status it posts,
// when it refreshes the countdown, and where it must do nothing at all.
#include <functional>

#include "engine/folder_entry.h"
#include "mirror/mirror_fixture.h"

namespace salvadex::test {
namespace {

using MirrorOps = MirrorFixture;

// One operation's main path: the tree before, the call, what the journal and the tree show.
struct MainCase {
    const char* name;
    std::function<void(MirrorOps&)> arrange;
    std::function<void(MirrorOps&)> act;
    std::vector<std::string> journal;
    std::function<void(MirrorOps&)> check;
};

const MainCase kMainCases[] = {
    {"sync_file_copies_content_and_times",
     [](MirrorOps& t) { t.write_file("a/b.txt", "new content", 1'700'000'000 * kSec + 123456789); },
     [](MirrorOps& t) { t.ops->sync_file_immediately(t.src("a/b.txt")); },
     {"status: File aggiornato: b.txt"},
     [](MirrorOps& t) {
         EXPECT_EQ(read_file(t.in_backup("a/b.txt")), "new content");
         EXPECT_EQ(stat_mtime_ns(lstat_or_throw(t.in_backup("a/b.txt"))), 1'700'000'000 * kSec + 123456789);
     }},
    {"sync_file_replaces_the_old_copy",
     [](MirrorOps& t) {
         t.write_file("b.txt", "old", -1, t.backup);
         t.write_file("b.txt", "second version");
     },
     [](MirrorOps& t) { t.ops->sync_file_immediately(t.src("b.txt")); },
     {"status: File aggiornato: b.txt"},
     [](MirrorOps& t) { EXPECT_EQ(read_file(t.in_backup("b.txt")), "second version"); }},
    {"sync_file_copies_a_link_as_a_link",
     [](MirrorOps& t) { fs::create_symlink(t.outside + "/secret", t.src("link")); },
     [](MirrorOps& t) { t.ops->sync_file_immediately(t.src("link")); },
     {"status: File aggiornato: link"},
     [](MirrorOps& t) { EXPECT_EQ(fs::read_symlink(t.in_backup("link")).string(), t.outside + "/secret"); }},
    {"sync_folder_makes_the_folder_only",
     [](MirrorOps& t) { t.write_file("x/y/inside.txt", "not copied"); },
     [](MirrorOps& t) { t.ops->sync_folder_immediately(t.src("x/y")); },
     {"status: Cartella creata: y"},
     [](MirrorOps& t) {
         EXPECT_TRUE(fs::is_directory(t.in_backup("x/y")));
         EXPECT_FALSE(lexists_path(t.in_backup("x/y/inside.txt")));
     }},
    {"delete_file",
     [](MirrorOps& t) { t.write_file("gone.txt", "copy", -1, t.backup); },
     [](MirrorOps& t) { t.ops->delete_file_immediately(t.src("gone.txt")); },
     {"status: File eliminato: gone.txt"},
     [](MirrorOps& t) { EXPECT_FALSE(lexists_path(t.in_backup("gone.txt"))); }},
    {"delete_file_whose_copy_is_a_folder",
     [](MirrorOps& t) { t.write_file("d/inner/f.txt", "copy", -1, t.backup); },
     [](MirrorOps& t) { t.ops->delete_file_immediately(t.src("d")); },
     {"status: Cartella eliminata: d"},
     [](MirrorOps& t) { EXPECT_FALSE(lexists_path(t.in_backup("d"))); }},
    {"delete_folder_with_content",
     [](MirrorOps& t) {
         t.write_file("d/f.txt", "copy", -1, t.backup);
         t.write_file("d/sub/g.txt", "copy", -1, t.backup);
     },
     [](MirrorOps& t) { t.ops->delete_folder_immediately(t.src("d")); },
     {"status: Cartella eliminata: d"},
     [](MirrorOps& t) { EXPECT_FALSE(lexists_path(t.in_backup("d"))); }},
    {"delete_folder_whose_copy_is_a_file",
     [](MirrorOps& t) { t.write_file("d", "a file now", -1, t.backup); },
     [](MirrorOps& t) { t.ops->delete_folder_immediately(t.src("d")); },
     {"status: File eliminato: d"},
     [](MirrorOps& t) { EXPECT_FALSE(lexists_path(t.in_backup("d"))); }},
    {"delete_a_link_to_a_file_outside_removes_the_link_only",
     [](MirrorOps& t) {
         t.write_file("secret.txt", "keep me", -1, t.outside);
         fs::create_symlink(t.outside + "/secret.txt", t.in_backup("link"));
     },
     [](MirrorOps& t) { t.ops->delete_folder_immediately(t.src("link")); },
     {"status: File eliminato: link"},
     [](MirrorOps& t) {
         EXPECT_FALSE(lexists_path(t.in_backup("link")));
         EXPECT_EQ(read_file(t.outside + "/secret.txt"), "keep me");
     }},
    {"delete_folder_holding_a_link_to_a_folder_outside",
     [](MirrorOps& t) {
         t.write_file("secret.txt", "keep me", -1, t.outside);
         t.make_dir("d", t.backup);
         fs::create_directory_symlink(t.outside, t.in_backup("d/out"));
     },
     [](MirrorOps& t) { t.ops->delete_folder_immediately(t.src("d")); },
     {"status: Cartella eliminata: d"},
     [](MirrorOps& t) {
         EXPECT_FALSE(lexists_path(t.in_backup("d")));
         EXPECT_EQ(read_file(t.outside + "/secret.txt"), "keep me");
     }},
    {"deletions_of_what_is_not_there_do_nothing",
     [](MirrorOps&) {},
     [](MirrorOps& t) {
         t.ops->delete_file_immediately(t.src("never.txt"));
         t.ops->delete_folder_immediately(t.src("never"));
     },
     {},
     [](MirrorOps&) {}},
};

void PrintTo(const MainCase& c, std::ostream* os) { *os << c.name; }

class MainPathTable : public MirrorFixture, public ::testing::WithParamInterface<MainCase> {};

TEST_P(MainPathTable, DoesItsJobAndPostsItsStatus) {
    const MainCase& c = GetParam();
    c.arrange(*this);
    c.act(*this);
    EXPECT_EQ(journal_copy(), c.journal);
    c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Mirror, MainPathTable, ::testing::ValuesIn(kMainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The mirror writes only into a current backup folder made from the folders now set: without
// one, or with one made from another source or into another destination, neither the user's
// own files in the destination nor the old backup change.
struct NotOwnCase {
    const char* name;
    std::function<void(MirrorOps&)> arrange;
};

class NotOwnTable : public MirrorOps, public ::testing::WithParamInterface<NotOwnCase> {};

const NotOwnCase kNotOwnCases[] = {
    {"NoCurrentFolder", [](MirrorOps& t) { t.state.set_current_backup_folder(std::nullopt); }},
    {"NoOrigin", [](MirrorOps& t) { t.config->set(kBackupOriginKey, nullptr); }},
    {"AnotherSource",
     [](MirrorOps& t) {
         t.config->set(kBackupOriginKey, origin_to_json({t.backup, {t.root + "/other", 0, 0}, {t.dest, 0, 0}}));
     }},
    {"AnotherDestination",
     [](MirrorOps& t) {
         t.config->set(kBackupOriginKey, origin_to_json({t.backup, {t.source, 0, 0}, {t.root + "/other", 0, 0}}));
     }},
    {"AnotherFolder",
     [](MirrorOps& t) {
         t.config->set(kBackupOriginKey,
                       origin_to_json({t.dest + "/backup_20230101_000000", {t.source, 0, 0}, {t.dest, 0, 0}}));
     }},
};

TEST_P(NotOwnTable, NothingIsMirrored) {
    GetParam().arrange(*this);
    for (const char* name : {"notes.txt", "report.txt"}) {
        write_file(name, "user's own", -1, dest);
        write_file(name, "old backup", -1, backup);
    }
    write_file("report.txt", "edited in the source");
    write_file("new/f.txt", "new");
    const TreeSnapshot before = snapshot_tree(dest);

    ops->delete_file_immediately(src("notes.txt"));
    ops->sync_file_immediately(src("report.txt"));
    ops->sync_folder_immediately(src("new"));
    ops->sync_file_immediately(src("new/f.txt"));
    ops->move_immediately(src("report.txt"), src("moved.txt"), false);

    EXPECT_EQ(snapshot_tree(dest), before);
}

INSTANTIATE_TEST_SUITE_P(Mirror, NotOwnTable, ::testing::ValuesIn(kNotOwnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folders of the current backup gone: the backup folder removed, the destination's disk
// unplugged (another folder in its place), the source removed or replaced. The mirror makes
// nothing, deletes nothing, says once that it pauses, and goes on once the folders are back.
struct PauseCase {
    const char* name;
    std::function<void(MirrorOps&)> away;
    std::function<void(MirrorOps&)> back;
    const char* why;     // the log line's reason, {backup}/{dest}/{source} filled in
    const char* status;  // the status text
};

const PauseCase kPauseCases[] = {
    {"BackupFolderRemoved", [](MirrorOps& t) { fs::rename(t.backup, t.root + "/aside"); },
     [](MirrorOps& t) { fs::rename(t.root + "/aside", t.backup); },
     "la cartella di backup {backup} non è disponibile", "Sincronizzazione in pausa: cartella di backup non disponibile"},
    {"DestinationReplaced",
     [](MirrorOps& t) {
         fs::rename(t.dest, t.root + "/unplugged");
         fs::create_directories(t.backup);  // an empty mount point, and a folder of that name on it
     },
     [](MirrorOps& t) {
         fs::remove_all(t.dest);
         fs::rename(t.root + "/unplugged", t.dest);
     },
     "la cartella di destinazione {dest} non è disponibile",
     "Sincronizzazione in pausa: cartella di destinazione non disponibile"},
    {"SourceRemoved", [](MirrorOps& t) { fs::rename(t.source, t.root + "/source.away"); },
     [](MirrorOps& t) { fs::rename(t.root + "/source.away", t.source); },
     "la cartella sorgente {source} non è disponibile", "Sincronizzazione in pausa: cartella sorgente non disponibile"},
    {"SourceReplaced",
     [](MirrorOps& t) {
         fs::rename(t.source, t.root + "/source.away");
         fs::create_directories(t.source);  // empty: everything would look deleted
     },
     [](MirrorOps& t) {
         fs::remove_all(t.source);
         fs::rename(t.root + "/source.away", t.source);
     },
     "la cartella sorgente {source} non è disponibile", "Sincronizzazione in pausa: cartella sorgente non disponibile"},
};

class PauseTable : public MirrorOps, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTable, NothingIsMadeOrDeletedUntilTheFoldersAreBack) {
    const PauseCase& c = GetParam();
    write_file("kept.txt", "backed up");
    write_file("kept.txt", "backed up", -1, backup);
    write_file("new.txt", "new");
    c.away(*this);
    const TreeSnapshot before = snapshot_tree(root);

    ops->delete_file_immediately(src("kept.txt"));
    ops->delete_folder_immediately(src("kept.txt"));
    ops->sync_file_immediately(src("new.txt"));
    ops->sync_folder_immediately(src("made"));
    ops->move_immediately(src("kept.txt"), src("moved.txt"), false);

    EXPECT_EQ(snapshot_tree(root), before);
    std::string why = c.why;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{backup}", backup}, {"{dest}", dest}, {"{source}", source}})
        if (const size_t at = why.find(key); at != std::string::npos) why.replace(at, key.size(), value);
    EXPECT_EQ(journal_copy(), (std::vector<std::string>{"log: Sincronizzazione in pausa: " + why, std::string("status: ") + c.status,
                                                        std::string("notify: ") + c.status}))
        << "said once, however many operations it held back";

    c.back(*this);
    journal.clear();
    ops->sync_file_immediately(src("new.txt"));
    EXPECT_EQ(read_file(in_backup("new.txt")), "new");
    EXPECT_EQ(read_file(in_backup("kept.txt")), "backed up");
    EXPECT_EQ(journal_copy(), (std::vector<std::string>{"log: Sincronizzazione ripresa: " + backup,
                                                        "status: Sincronizzazione ripresa",
                                                        "status: File aggiornato: new.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Mirror, PauseTable, ::testing::ValuesIn(kPauseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A marker left while an older copy could not be deleted goes with the new copy: the start-up
// clean-up would otherwise delete the fresh copy of a file the source has. One the source itself
// holds is a copy, and stays.
TEST_F(MirrorOps, ANewCopyTakesItsOldDeletionMarkerAway) {
    write_file("report.txt", "new");
    write_file("report.txt.TO_DELETE", "File marcato per cancellazione\n", -1, backup);
    write_file("kept.txt", "new");
    write_file("kept.txt.TO_DELETE", "the user's own");
    write_file("kept.txt.TO_DELETE", "the user's own", -1, backup);

    ops->sync_file_immediately(src("report.txt"));
    ops->sync_file_immediately(src("kept.txt"));

    EXPECT_EQ(read_file(in_backup("report.txt")), "new");
    EXPECT_FALSE(lexists_path(in_backup("report.txt.TO_DELETE")));
    EXPECT_EQ(read_file(in_backup("kept.txt.TO_DELETE")), "the user's own");
}

// The copy is never written over a folder: the folder's copy goes only through the alignment,
// which finds the source holding a file there.
TEST_F(MirrorOps, AFolderStandingWhereTheFileGoesIsLeftToTheAlignment) {
    write_file("x.txt/inside.txt", "kept", -1, backup);
    write_file("x.txt", "file");
    EXPECT_EQ(ops->sync_file_immediately(src("x.txt")), SyncOutcome::align);
    EXPECT_TRUE(journal_copy().empty());
    EXPECT_EQ(read_file(in_backup("x.txt/inside.txt")), "kept");
}

// An event path that no longer resolves is no failure: the item moved on, and the alignment
// of its folder follows it.
TEST_F(MirrorOps, ASourceFileGoneBeforeItsCopyAsksForTheAlignmentAndNothingIsMade) {
    EXPECT_EQ(ops->sync_file_immediately(src("a/missing.txt")), SyncOutcome::align);
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(snapshot_tree(backup).empty());
}

// A failed copy never costs the copy the backup already holds: it is replaced only by a rename
// of a complete new copy.
TEST_F(MirrorOps, AFailedCopyKeepsTheOldCopy) {
    write_file("doc.txt", "good old copy", -1, backup);
    const std::string doc = write_file("doc.txt", "unreadable new version");
    ::chmod(doc.c_str(), 0);
    (void)std::system(("chown -R 65534:65534 '" + backup + "'").c_str());
    const auto out = journal_as_nobody([&] { ops->sync_file_immediately(src("doc.txt")); });
    ASSERT_TRUE(out) << "could not run as nobody";
    EXPECT_EQ(*out, "log: Errore nella sincronizzazione immediata: " + os_text(EACCES, doc) + "\n");
    EXPECT_EQ(read_file(in_backup("doc.txt")), "good old copy");
    EXPECT_EQ(snapshot_tree(backup).size(), 1u);  // no temporary file left behind
}

// Countdown refresh: broad after copies and folder creations, narrow after deletions.
struct RefreshCase {
    const char* name;
    const char* op;  // "sync_file", "sync_folder", "delete_file", "delete_folder"
    bool scheduled, stored, running;
    bool refreshed;
};

const RefreshCase kRefreshCases[] = {
    {"copy_while_scheduled", "sync_file", true, false, false, true},
    {"copy_with_the_stored_flag_only", "sync_file", false, true, false, true},
    {"copy_during_a_run", "sync_file", true, true, true, false},
    {"copy_without_repetition", "sync_file", false, false, false, false},
    {"folder_with_the_stored_flag_only", "sync_folder", false, true, false, true},
    {"folder_during_a_run", "sync_folder", true, false, true, false},
    {"file_deletion_while_scheduled", "delete_file", true, false, false, true},
    {"file_deletion_with_the_stored_flag_only", "delete_file", false, true, false, false},
    {"file_deletion_during_a_run", "delete_file", true, true, true, false},
    {"folder_deletion_while_scheduled", "delete_folder", true, false, false, true},
    {"folder_deletion_with_the_stored_flag_only", "delete_folder", false, true, false, false},
};

void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class RefreshTable : public MirrorFixture, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshTable, RefreshesTheCountdownOnlyWhenDue) {
    const RefreshCase& c = GetParam();
    state.backup_scheduled = c.scheduled;
    state.backup_running = c.running;
    config->set("backup_scheduled", c.stored);
    write_file("f.txt", "x");
    make_dir("d");
    write_file("gone.txt", "copy", -1, backup);
    make_dir("gone_dir", backup);
    const std::string op = c.op;
    if (op == "sync_file") ops->sync_file_immediately(src("f.txt"));
    if (op == "sync_folder") ops->sync_folder_immediately(src("d"));
    if (op == "delete_file") ops->delete_file_immediately(src("gone.txt"));
    if (op == "delete_folder") ops->delete_folder_immediately(src("gone_dir"));
    ASSERT_EQ(only("status: ").size(), 1u);
    EXPECT_EQ(only("refresh").size(), c.refreshed ? 1u : 0u);
    if (c.refreshed) EXPECT_EQ(journal_copy().back(), "refresh");  // after the status
}

INSTANTIATE_TEST_SUITE_P(Mirror, RefreshTable, ::testing::ValuesIn(kRefreshCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths without a mirror target, and empty settings: nothing anywhere changes, nothing is said.
struct NoTargetCase {
    const char* name;
    std::function<std::string(MirrorOps&)> event_path;
    bool empty_source = false, empty_destination = false;
};

const NoTargetCase kNoTargetCases[] = {
    {"the_source_itself", [](MirrorOps& t) { return t.source; }},
    {"the_source_with_a_trailing_separator", [](MirrorOps& t) { return t.source + "/"; }},
    {"outside_the_source", [](MirrorOps& t) { return t.outside + "/f.txt"; }},
    {"climbing_out_of_the_source", [](MirrorOps& t) { return t.source + "/../outside/f.txt"; }},
    {"a_sibling_with_a_longer_name", [](MirrorOps& t) { return t.source + "2/f.txt"; }},
    {"inside_the_destination", [](MirrorOps& t) { return t.dest + "/backup_20240101_000000/f.txt"; }},
    {"empty_source_setting", [](MirrorOps& t) { return t.src("f.txt"); }, true, false},
    {"empty_destination_setting", [](MirrorOps& t) { return t.src("f.txt"); }, false, true},
};

void PrintTo(const NoTargetCase& c, std::ostream* os) { *os << c.name; }

class NoTargetTable : public MirrorFixture, public ::testing::WithParamInterface<NoTargetCase> {};

TEST_P(NoTargetTable, NothingIsWrittenOrDeletedAnywhere) {
    const NoTargetCase& c = GetParam();
    write_file("f.txt", "source");
    write_file("source2/f.txt", "sibling", -1, root);
    write_file("f.txt", "outside", -1, outside);
    write_file("f.txt", "copy", -1, backup);
    write_file("f.txt", "in the destination", -1, dest);
    if (c.empty_source) source_setting.clear();
    if (c.empty_destination) dest_setting.clear();
    const TreeSnapshot before = snapshot_tree(root);
    const std::string path = c.event_path(*this);

    ops->sync_file_immediately(path);
    ops->sync_folder_immediately(path);
    ops->delete_file_immediately(path);
    ops->delete_folder_immediately(path);
    ops->move_immediately(path, outside + "/moved", false);
    ops->move_immediately(path, outside + "/moved", true);

    EXPECT_EQ(snapshot_tree(root), before);
    EXPECT_TRUE(journal_copy().empty());
}

INSTANTIATE_TEST_SUITE_P(Mirror, NoTargetTable, ::testing::ValuesIn(kNoTargetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder reported after it went (renamed or deleted since), or with a file in its place by
// now, gets no copy: the report came late, and its own events or the alignment carry over what
// became of it.
TEST_F(MirrorOps, AFolderNoLongerInTheSourceGetsNoCopy) {
    write_file("now_a_file", "a file took the folder's name");
    ops->sync_folder_immediately(src("gone"));
    ops->sync_folder_immediately(src("gone/below"));
    ops->sync_folder_immediately(src("now_a_file"));
    EXPECT_EQ(snapshot_tree(backup), TreeSnapshot{});
    EXPECT_TRUE(journal_copy().empty());
}

// A folder renamed while an alignment runs, its report still on the way: the alignment makes no
// copy under the name it read at its start; the folder's report carries it over.
TEST_F(MirrorOps, AnAlignmentMakesNoCopyOfAFolderGoneSinceItsStart) {
    write_file("big/d0/f0.txt", "content");
    write_file("big/d1/f1.txt", "content");
    write_file("old.txt", "copy", -1, backup);
    bool hooked = false;
    ops->set_file_unlink([&](FolderRef dir, const std::string& name) {
        if (!hooked) {
            hooked = true;
            fs::rename(src("big"), src("big2"));  // right after the alignment read both trees
        }
        return unlink_file_at(dir, name);
    });
    ops->align_immediately(source, true);
    ASSERT_TRUE(hooked);
    EXPECT_FALSE(lexists_path(in_backup("old.txt")));
    EXPECT_FALSE(lexists_path(in_backup("big")));
    EXPECT_TRUE(logs.empty()) << logs.front();
}

// A link inside the backup on the way to the target is never followed.
TEST_F(MirrorOps, ALinkOnTheWayIsNeverFollowed) {
    write_file("a/f.txt", "outside, keep");
    fs::rename(src("a"), outside + "/a");  // the folder that the link in the backup leads to
    fs::create_directory_symlink(outside + "/a", in_backup("a"));
    const TreeSnapshot outside_before = snapshot_tree(outside);

    ops->delete_file_immediately(src("a/f.txt"));
    ops->delete_folder_immediately(src("a/f.txt"));
    EXPECT_TRUE(journal_copy().empty());
    EXPECT_EQ(snapshot_tree(outside), outside_before);

    // The source now has a real folder there: the copy goes into a real folder that replaces the
    // link, and nothing reaches the folder it led to.
    write_file("a/f.txt", "new source file");
    write_file("a/sub/g.txt", "another");
    ops->sync_file_immediately(src("a/f.txt"));
    ops->sync_folder_immediately(src("a/sub"));
    EXPECT_EQ(snapshot_tree(outside), outside_before);
    const struct stat st = lstat_or_throw(in_backup("a"));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(read_file(in_backup("a/f.txt")), "new source file");
    EXPECT_TRUE(fs::is_directory(in_backup("a/sub")));
}

TEST_F(MirrorOps, ACurrentBackupFolderThatIsALinkIsNeverWrittenThrough) {
    fs::create_directory_symlink(outside, dest + "/backup_link");
    state.set_current_backup_folder(dest + "/backup_link");
    salvadex::test::record_origin(*config, dest + "/backup_link", source, dest);
    write_file("f.txt", "x");
    write_file("f.txt", "keep", -1, outside);
    const TreeSnapshot outside_before = snapshot_tree(outside);

    ops->sync_file_immediately(src("f.txt"));
    ops->sync_folder_immediately(src("d"));
    ops->delete_file_immediately(src("f.txt"));
    ops->delete_folder_immediately(src("f.txt"));

    EXPECT_EQ(snapshot_tree(outside), outside_before);
    // Looked at without following it: no backup folder stands there, and the mirror waits.
    const std::vector<std::string> expected = {
        "log: Sincronizzazione in pausa: la cartella di backup " + dest + "/backup_link non è disponibile",
        "status: Sincronizzazione in pausa: cartella di backup non disponibile",
        "notify: Sincronizzazione in pausa: cartella di backup non disponibile",
    };
    EXPECT_EQ(journal_copy(), expected);
}

}  // namespace
}  // namespace salvadex::test
