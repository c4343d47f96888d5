// The change handler on a real tree: each event's mirror operation, the delayed deletions (run
// by hand here, through a recording of what was put on the timer), and the folder deletions held
// back while a run writes the backup folder.
#include <functional>
#include <thread>

#include "engine/folder_entry.h"
#include "mirror/delay_timer.h"
#include "mirror/file_change_handler.h"
#include "mirror/mirror_fixture.h"

namespace salvadex::test {
namespace {

class ChangeHandler : public MirrorFixture {
public:
    struct Later {
        double seconds;
        std::function<void()> task;
    };

    ChangeHandler() {
        handler = FileChangeHandler::create(ops, [this](double seconds, std::function<void()> task) {
            std::lock_guard l(m);
            waiting.push_back({seconds, std::move(task)});
        });
    }

    // The delays of the tasks now waiting, in order of posting.
    std::vector<double> delays() {
        std::lock_guard l(m);
        std::vector<double> out;
        for (const Later& w : waiting) out.push_back(w.seconds);
        return out;
    }

    // Runs the first waiting task as if its time had come.
    void fire() {
        std::function<void()> task;
        {
            std::lock_guard l(m);
            ASSERT_FALSE(waiting.empty());
            task = std::move(waiting.front().task);
            waiting.erase(waiting.begin());
        }
        task();
    }

    void event(ChangeEvent::Kind kind, bool is_folder, const std::string& rel, const std::string& dest_rel = {}) {
        handler->on_event({kind, is_folder, src(rel), dest_rel.empty() ? std::string() : src(dest_rel)});
    }

    std::shared_ptr<FileChangeHandler> handler;
    std::vector<Later> waiting;
};

using Kind = ChangeEvent::Kind;

struct EventCase {
    const char* name;
    Kind kind;
    bool is_folder;
    std::function<void(ChangeHandler&)> arrange;
    std::string rel, dest_rel;
    std::vector<std::string> journal;
    std::vector<double> delays;
    bool pending;  // the path waits among the folder deletions afterwards
};

const EventCase kEventCases[] = {
    {"modified_file", Kind::modified, false, [](ChangeHandler& t) { t.write_file("f.txt", "x"); }, "f.txt", "",
     {"status: File aggiornato: f.txt"}, {}, false},
    // A folder's own bits and times: its copy's are brought in line a moment later.
    {"modified_folder", Kind::modified, true, [](ChangeHandler& t) { t.make_dir("d"); }, "d", "", {},
     {FileChangeHandler::kAlignDelay}, false},
    {"created_file", Kind::created, false, [](ChangeHandler& t) { t.write_file("f.txt", "x"); }, "f.txt", "",
     {"status: File aggiornato: f.txt"}, {}, false},
    {"created_folder", Kind::created, true, [](ChangeHandler& t) { t.make_dir("d"); }, "d", "",
     {"status: Cartella creata: d"}, {FileChangeHandler::kAlignDelay}, false},
    {"moved_file",
     Kind::moved,
     false,
     [](ChangeHandler& t) {
         t.write_file("old.txt", "copy", -1, t.backup);
         t.write_file("new.txt", "x");
     },
     "old.txt",
     "new.txt",
     {"status: File aggiornato: new.txt"},
     {},
     false},
    {"moved_folder",
     Kind::moved,
     true,
     [](ChangeHandler& t) {
         t.write_file("d/f.txt", "copy", -1, t.backup);
         t.make_dir("d2");
     },
     "d",
     "d2",
     {"status: Cartella creata: d2"},
     {FileChangeHandler::kResolveDelay},  // then the moved copy is brought in line as a whole
     false},
    {"deleted_file", Kind::deleted, false, [](ChangeHandler& t) { t.write_file("f.txt", "copy", -1, t.backup); },
     "f.txt", "", {}, {0.1}, false},
    {"deleted_folder", Kind::deleted, true, [](ChangeHandler& t) { t.make_dir("d", t.backup); }, "d", "", {}, {0.5},
     true},
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class EventTable : public ChangeHandler, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTable, EachEventRunsItsOperationOrWaitsOnTheTimer) {
    const EventCase& c = GetParam();
    c.arrange(*this);
    event(c.kind, c.is_folder, c.rel, c.dest_rel);
    EXPECT_EQ(journal_copy(), c.journal);
    EXPECT_EQ(delays(), c.delays);
    EXPECT_EQ(handler->pending_deletions().contains(src(c.rel)), c.pending);
}

TEST_P(EventTable, NothingHappensWhileMonitoringIsOff) {
    const EventCase& c = GetParam();
    c.arrange(*this);
    const TreeSnapshot before = snapshot_tree(root);
    state.monitoring_enabled = false;
    event(c.kind, c.is_folder, c.rel, c.dest_rel);
    EXPECT_TRUE(journal_copy().empty());
    EXPECT_TRUE(delays().empty());
    EXPECT_EQ(handler->pending_deletions().size(), 0u);
    EXPECT_EQ(snapshot_tree(root), before);
}

INSTANTIATE_TEST_SUITE_P(Mirror, EventTable, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChangeHandler, ADeletedFileLosesItsCopyWhenItsTimeComes) {
    write_file("f.txt", "copy", -1, backup);
    event(Kind::deleted, false, "f.txt");
    EXPECT_TRUE(lexists_path(in_backup("f.txt")));
    fire();
    EXPECT_FALSE(lexists_path(in_backup("f.txt")));
    EXPECT_EQ(journal_copy(), std::vector<std::string>{"status: File eliminato: f.txt"});
}

// Editors save by deleting and writing the file again at once: the copy of the new file, made
// at its creation, stays when the deletion's time comes.
TEST_F(ChangeHandler, AFileDeletedAndMadeAgainAtOnceKeepsItsCopy) {
    write_file("doc.txt", "old copy", -1, backup);
    event(Kind::deleted, false, "doc.txt");
    write_file("doc.txt", "saved again");
    event(Kind::created, false, "doc.txt");
    fire();
    EXPECT_EQ(read_file(in_backup("doc.txt")), "saved again");
    EXPECT_EQ(journal_copy(), std::vector<std::string>{"status: File aggiornato: doc.txt"});
}

// What stands again at the path is judged in the source itself, without passing a link there.
TEST_F(ChangeHandler, AFileThatIsBackOnlyThroughALinkInTheSourceIsStillDeleted) {
    write_file("a/f.txt", "copy", -1, backup);
    write_file("a/f.txt", "elsewhere", -1, outside);
    fs::create_directory_symlink(outside + "/a", src("a"));
    event(Kind::deleted, false, "a/f.txt");
    fire();
    EXPECT_FALSE(lexists_path(in_backup("a/f.txt")));
}

TEST_F(ChangeHandler, AFolderDeletedAndMadeAgainAtOnceKeepsItsCopy) {
    write_file("d/f.txt", "copy", -1, backup);
    event(Kind::deleted, true, "d");
    make_dir("d");
    event(Kind::created, true, "d");
    EXPECT_FALSE(handler->pending_deletions().contains(src("d")));
    fire();
    EXPECT_EQ(read_file(in_backup("d/f.txt")), "copy");
    EXPECT_EQ(journal_copy(), std::vector<std::string>{"status: Cartella creata: d"});
}

TEST_F(ChangeHandler, AFolderBackInTheSourceWithoutAnEventKeepsItsCopyAndLeavesTheList) {
    write_file("d/f.txt", "copy", -1, backup);
    event(Kind::deleted, true, "d");
    make_dir("d");
    fire();
    EXPECT_EQ(read_file(in_backup("d/f.txt")), "copy");
    EXPECT_EQ(handler->pending_deletions().size(), 0u);
    EXPECT_TRUE(journal_copy().empty());
}

// While a run writes into the current backup folder, a folder deletion waits: it is looked at
// again every 2.0 s and handed over when the run ends.
TEST_F(ChangeHandler, AFolderDeletionWaitsForTheRunToEnd) {
    write_file("d/f.txt", "copy", -1, backup);
    state.backup_running = true;
    event(Kind::deleted, true, "d");
    fire();  // 0.5 s
    EXPECT_EQ(delays(), std::vector<double>{2.0});
    fire();  // 2.0 s
    EXPECT_EQ(delays(), std::vector<double>{2.0});
    EXPECT_TRUE(lexists_path(in_backup("d/f.txt")));
    EXPECT_TRUE(handler->pending_deletions().contains(src("d")));

    state.backup_running = false;
    handler->process_pending_deletions();  // the run has ended
    EXPECT_FALSE(lexists_path(in_backup("d")));
    EXPECT_EQ(handler->pending_deletions().size(), 0u);
    fire();  // the next check finds no entry
    EXPECT_TRUE(delays().empty());
    EXPECT_EQ(journal_copy(), std::vector<std::string>{"status: Cartella eliminata: d"});
}

TEST_F(ChangeHandler, WithoutACurrentBackupFolderNothingIsDeletedNorHeldBack) {
    state.set_current_backup_folder(std::nullopt);
    make_dir("d", dest);  // the user's own folder in the destination
    state.backup_running = true;
    event(Kind::deleted, true, "d");
    fire();
    EXPECT_TRUE(lexists_path(dest + "/d"));
    EXPECT_TRUE(delays().empty());
    EXPECT_EQ(handler->pending_deletions().size(), 0u);
}

TEST_F(ChangeHandler, HandedOverDeletionsGoInTheOrderEnteredAndFoldersBackStay) {
    for (const char* name : {"c", "a", "b"}) make_dir(name, backup);
    state.backup_running = true;
    event(Kind::deleted, true, "c");
    event(Kind::deleted, true, "a");
    event(Kind::deleted, true, "b");
    make_dir("a");  // back in the source
    EXPECT_EQ(handler->pending_deletions().paths(), (std::vector<std::string>{src("c"), src("a"), src("b")}));

    state.backup_running = false;
    handler->process_pending_deletions();
    const std::vector<std::string> expected = {"status: Cartella eliminata: c", "status: Cartella eliminata: b"};
    EXPECT_EQ(journal_copy(), expected);
    EXPECT_EQ(handler->pending_deletions().paths(), std::vector<std::string>{src("a")});
    EXPECT_TRUE(lexists_path(in_backup("a")));
}

// A waiting deletion keeps its handler alive after everyone else has let it go.
TEST_F(ChangeHandler, AWaitingDeletionOutlivesItsHandlersOwner) {
    write_file("f.txt", "copy", -1, backup);
    event(Kind::deleted, false, "f.txt");
    const std::weak_ptr<FileChangeHandler> watch = handler;
    handler.reset();
    EXPECT_FALSE(watch.expired());
    fire();
    EXPECT_FALSE(lexists_path(in_backup("f.txt")));
    EXPECT_TRUE(watch.expired());
}

// The same on the real delay timer.
TEST_F(ChangeHandler, OnTheDelayTimerADeletedFileLosesItsCopy) {
    write_file("f.txt", "copy", -1, backup);
    DelayTimer timer;
    const auto real = FileChangeHandler::create(ops, timer);
    real->on_event({Kind::deleted, false, src("f.txt"), {}});
    for (int i = 0; i < 500 && lexists_path(in_backup("f.txt")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(lexists_path(in_backup("f.txt")));
    EXPECT_EQ(only("status: "), std::vector<std::string>{"status: File eliminato: f.txt"});
}

}  // namespace
}  // namespace salvadex::test

namespace salvadex::test {
namespace {

// Files reported under a folder's old name, before the report of its rename (an archive
// extracted, then its folder renamed at once): their paths no longer resolve, and they land in
// the folder's new place through one alignment of it, not one per file.
TEST_F(ChangeHandler, PathsOfAFolderRenamedLaterLandInItsNewPlaceThroughOneAlignment) {
    for (int i = 0; i < 5; ++i) write_file("big2/f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    make_dir("big", backup);
    for (int i = 0; i < 5; ++i) event(Kind::created, false, "big/f" + std::to_string(i) + ".txt");
    event(Kind::moved, true, "big", "big2");
    for (int round = 0; round < 10 && !delays().empty(); ++round) fire();
    EXPECT_TRUE(delays().empty());

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(read_file(in_backup("big2/f" + std::to_string(i) + ".txt")), "content " + std::to_string(i));
    EXPECT_FALSE(lexists_path(in_backup("big")));
    int alignments = 0;
    for (const std::string& e : journal_copy()) alignments += e == "status: Cartella aggiornata: big2";
    EXPECT_EQ(alignments, 1);
    EXPECT_TRUE(logs.empty()) << logs.front();
}

// An event that comes while an alignment runs waits, and is handled right after it: the
// alignment acts on what it read at its start, and would otherwise undo what the event did in the
// middle of it (here the copy of a folder renamed meanwhile made again under its old name, which
// nothing would look at again).
TEST_F(ChangeHandler, AnEventThatComesDuringAnAlignmentIsHandledAfterIt) {
    // Lost changes: the source has a folder the backup lacks, the backup a file the source lost.
    for (int i = 0; i < 4; ++i)
        write_file("big/d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt",
                   "content " + std::to_string(i));
    write_file("old.txt", "copy", -1, backup);
    bool hooked = false, handled_during = false;
    // Deleting old.txt is the alignment's first act: the folder is renamed then, and the watcher
    // thread reports it.
    ops->set_file_unlink([&](FolderRef dir, const std::string& name) {
        if (!hooked) {
            hooked = true;
            fs::rename(src("big"), src("big2"));
            std::thread watcher([&] { event(Kind::moved, true, "big", "big2"); });
            watcher.join();
            handled_during = lexists_path(in_backup("big2"));
        }
        return unlink_file_at(dir, name);
    });
    handler->on_changes_lost();
    for (int round = 0; round < 10 && !delays().empty(); ++round) fire();

    ASSERT_TRUE(hooked);
    EXPECT_FALSE(handled_during) << "the event was handled in the middle of the alignment";
    EXPECT_TRUE(delays().empty());
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
    for (const std::string& line : logs) ADD_FAILURE() << line;
}

// Lost changes (an overflow of the notifier's queue) bring the whole copy in line: what the
// source gained and lost meanwhile.
TEST_F(ChangeHandler, LostChangesBringTheWholeCopyInLine) {
    write_file("a/new.txt", "new");
    write_file("a/old.txt", "copy", -1, backup);
    handler->on_changes_lost();
    ASSERT_EQ(delays(), std::vector<double>{FileChangeHandler::kAlignDelay});
    fire();
    EXPECT_EQ(read_file(in_backup("a/new.txt")), "new");
    EXPECT_FALSE(lexists_path(in_backup("a/old.txt")));
}

}  // namespace
}  // namespace salvadex::test
