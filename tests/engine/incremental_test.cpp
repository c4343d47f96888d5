// The incremental pass: what counts as a change, when it copies only edited files, when it
// hands over to the full pass, and that an unchanged tree costs no file reads.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "engine/copy_file.h"
#include "engine/engine_fixture.h"
#include "engine/rename_key.h"
#include "engine/tree_walk.h"

namespace salvadex::test {
namespace {

constexpr int64_t kOld = 1'600'000'000LL * kSec;  // long before any run of these tests

ino_t inode_of(const std::string& path) { return lstat_or_throw(path).st_ino; }

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A source tree already backed up into `backup`, and a last backup time between the making
// of that tree and whatever a case does afterwards.
class IncrementalTest : public EngineFixture {
public:
    // The case tables below work on the fixture from outside.
    using EngineFixture::make_dir;
    using EngineFixture::source;
    using EngineFixture::state;
    using EngineFixture::write_file;

protected:
    void SetUp() override {
        backup = dest + "/backup_20240101_000000";
        write_file("docs/a.txt", "alpha", kOld);
        write_file("docs/b.txt", "bravo bravo", kOld + kSec);
        write_file("photos/c.jpg", std::string(3000, 'c'), kOld + 2 * kSec);
        write_file("top.txt", "top level", kOld + 3 * kSec);
        make_dir("e1");
        make_dir("e2");
        state.backup_running = true;
        make_engine().full_backup(source, backup);
        ASSERT_EQ(snapshot_tree(source), snapshot_tree(backup));
        mark_last_backup();
        progress.clear();
    }

public:
    // Birth times come from a coarse clock: keep a margin on both sides of the mark.
    void mark_last_backup() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.set_last_backup_time(system_now());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Rewrites an existing file in place: newer modification time, same creation time.
    void edit(const std::string& rel, const std::string& content) {
        std::ofstream out(source + "/" + rel, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        set_times_ns(source + "/" + rel, now_ns());
    }

    void rename_in_source(const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(source + "/" + to).parent_path());
        fs::rename(source + "/" + from, source + "/" + to);
    }

    std::string backup;
};

struct PassCase {
    const char* name;
    std::function<void(IncrementalTest&)> change;
    long count;
    // Copies that must have been moved, not copied anew: (old rel, new rel) in the backup.
    std::vector<std::pair<std::string, std::string>> moved;
};

// Base tree: folders docs, photos, e1, e2; files docs/a.txt, docs/b.txt, photos/c.jpg,
// top.txt. The count is what the pass changed: copies moved after renames, folders made, files
// copied and items removed.
const PassCase kPassCases[] = {
    {"nothing_changed", [](IncrementalTest&) {}, 0, {}},
    {"renamed_file", [](IncrementalTest& t) { t.rename_in_source("top.txt", "top2.txt"); }, 1,
     {{"top.txt", "top2.txt"}}},
    {"file_moved_to_other_folder",
     [](IncrementalTest& t) { t.rename_in_source("docs/a.txt", "photos/a.txt"); }, 1,
     {{"docs/a.txt", "photos/a.txt"}}},
    {"renamed_empty_folder", [](IncrementalTest& t) { t.rename_in_source("e1", "f1"); }, 1, {{"e1", "f1"}}},
    // The copies follow their files into the new folder; the old folder is then removed.
    {"renamed_folder_with_files", [](IncrementalTest& t) { t.rename_in_source("docs", "papers"); }, 3,
     {{"docs/a.txt", "papers/a.txt"}, {"docs/b.txt", "papers/b.txt"}}},
    // e1 takes the first new name and e2 goes inside it; the full pass removes the misplaced one.
    {"two_renamed_empty_folders",
     [](IncrementalTest& t) {
         t.rename_in_source("e1", "x1");
         t.rename_in_source("e2", "x2");
     },
     4, {{"e1", "x1"}}},
    {"deleted_file", [](IncrementalTest& t) { fs::remove(t.source + "/docs/b.txt"); }, 1, {}},
    {"deleted_empty_folder", [](IncrementalTest& t) { fs::remove(t.source + "/e2"); }, 1, {}},
    {"new_file", [](IncrementalTest& t) { t.write_file("docs/new.txt", "fresh"); }, 1, {}},
    {"new_folder", [](IncrementalTest& t) { t.make_dir("e3"); }, 1, {}},
    // Brought in from elsewhere with an old time, next to a change that sends us to the full pass.
    {"old_file_with_new_folder",
     [](IncrementalTest& t) {
         t.write_file("imported.txt", "from a stick", kOld);
         t.make_dir("e3");
     },
     2, {}},
    // Without a last backup time everything counts as new: the full pass puts things right.
    {"no_last_backup_time",
     [](IncrementalTest& t) {
         t.state.set_last_backup_time(std::nullopt);
         fs::remove(t.backup + "/docs/b.txt");
         t.write_file("stray.txt", "only in the backup", kOld, t.backup);
     },
     2, {}},
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PassTable : public IncrementalTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassTable, EndsWithBackupMatchingSource) {
    const PassCase& c = GetParam();
    std::map<std::string, ino_t> before;
    for (const auto& [from, to] : c.moved) before[from] = inode_of(backup + "/" + from);
    c.change(*this);

    const long count = make_engine().realtime_backup(source, backup);

    EXPECT_EQ(count, c.count);
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
    for (const auto& [from, to] : c.moved) EXPECT_EQ(inode_of(backup + "/" + to), before[from]) << from << " -> " << to;
    if (c.count == 0) {
        EXPECT_TRUE(progress.empty());
    } else {
        ASSERT_FALSE(progress.empty());
        EXPECT_DOUBLE_EQ(progress.back().first, 100.0);  // the full pass ends on its last file
    }
}

INSTANTIATE_TEST_SUITE_P(Incremental, PassTable, ::testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IncrementalTest, EditedFilesOnlyAreCopiedWithTheirOwnTexts) {
    edit("docs/a.txt", "alpha, edited");
    edit("top.txt", "top level, edited");
    const auto untouched = inode_of(backup + "/photos/c.jpg");

    EXPECT_EQ(make_engine().realtime_backup(source, backup), 2);

    ASSERT_EQ(progress.size(), 2u);
    EXPECT_DOUBLE_EQ(progress[0].first, 50.0);
    EXPECT_DOUBLE_EQ(progress[1].first, 100.0);
    EXPECT_EQ((std::set<std::string>{progress[0].second, progress[1].second}),
              (std::set<std::string>{"Aggiornato: a.txt", "Aggiornato: top.txt"}));
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
    EXPECT_EQ(inode_of(backup + "/photos/c.jpg"), untouched);  // the copy loop, not the full pass
}

TEST_F(IncrementalTest, StopBetweenEditedFilesEndsTheCopyLoop) {
    edit("docs/a.txt", "alpha, edited");
    edit("top.txt", "top level, edited");
    stop_after_posts(1);

    EXPECT_EQ(make_engine().realtime_backup(source, backup), 1);
    EXPECT_EQ(progress.size(), 1u);
}

TEST_F(IncrementalTest, TimesAreComparedStrictlyAndAtFullPrecision) {
    const int64_t last = int64_t(state.last_backup_time()->time_since_epoch().count()) * 1000;
    // Equal to the last backup time (and to its copy's): no change. 1 ns later: a change the
    // microsecond would hide.
    set_times_ns(source + "/docs/a.txt", last);
    set_times_ns(backup + "/docs/a.txt", last);
    EXPECT_EQ(make_engine().realtime_backup(source, backup), 0);
    set_times_ns(source + "/docs/a.txt", last + 1);
    EXPECT_EQ(make_engine().realtime_backup(source, backup), 1);
    EXPECT_EQ(stat_mtime_ns(lstat_or_throw(backup + "/docs/a.txt")), last + 1);
}

// What the last backup time cannot show: the backup folder itself lacks or differs from the
// source. Each case ends with the backup folder equal to the source.
struct GapCase {
    const char* name;
    std::function<void(IncrementalTest&)> change;
    long count;
};

const GapCase kGapCases[] = {
    // A new-folder run stopped or failed before these were copied.
    {"copy_missing", [](IncrementalTest& t) { fs::remove(t.backup + "/docs/b.txt"); }, 1},
    {"folder_missing", [](IncrementalTest& t) { fs::remove_all(t.backup + "/photos"); }, 2},
    // Changed during the run that copied it, after the copy: older than the last backup time.
    {"changed_after_its_copy",
     [](IncrementalTest& t) {
         const auto mtime = stat_mtime_ns(lstat_or_throw(t.source + "/top.txt"));
         t.write_file("top.txt", "top LEVEL", mtime + 5);
     },
     1},
    {"copy_of_other_size_same_time",
     [](IncrementalTest& t) {
         const auto st = lstat_or_throw(t.backup + "/top.txt");
         t.write_file("top.txt", "cut", stat_mtime_ns(st), t.backup);
     },
     1},
    // Brought in from elsewhere keeping an old time.
    {"moved_in_with_old_time", [](IncrementalTest& t) { t.write_file("docs/imported.txt", "from a stick", kOld); }, 1},
    // A link where the source has a file: replaced by the file.
    {"link_instead_of_copy",
     [](IncrementalTest& t) {
         fs::remove(t.backup + "/top.txt");
         fs::create_symlink("docs/a.txt", t.backup + "/top.txt");
     },
     1},
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class GapTable : public IncrementalTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapTable, BackupEndsEqualToTheSource) {
    const GapCase& c = GetParam();
    c.change(*this);
    EXPECT_EQ(make_engine().realtime_backup(source, backup), c.count);
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
    EXPECT_EQ(make_engine().realtime_backup(source, backup), 0);  // and then stays so
}

INSTANTIATE_TEST_SUITE_P(Incremental, GapTable, ::testing::ValuesIn(kGapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IncrementalTest, EqualKeysOfDifferentFilesAreNoRename) {
    // Unpacked together: same size, same time, same first KiB; different after it.
    const std::string head(1024, 'h');
    write_file("docs/one.bin", head + "first", kOld);
    make_engine().full_backup(source, backup);
    mark_last_backup();
    fs::remove(source + "/docs/one.bin");
    write_file("docs/two.bin", head + "other", kOld);

    make_engine().realtime_backup(source, backup);

    EXPECT_EQ(read_file(backup + "/docs/two.bin"), head + "other");
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
}

TEST_F(IncrementalTest, RenameNeverMovesThroughALinkTheBackupHolds) {
    // The source once held docs2 -> an outside folder; the backup holds that link as a link.
    const std::string outside = make_dir("ext", root);
    write_file("x.txt", "outside, not ours", kOld, outside);
    fs::create_symlink(outside, source + "/docs2");
    write_file("other/x.txt", "ours", kOld);
    make_engine().full_backup(source, backup);
    mark_last_backup();
    fs::remove(source + "/docs2");
    rename_in_source("other", "docs2");

    make_engine().realtime_backup(source, backup);

    EXPECT_EQ(read_file(outside + "/x.txt"), "outside, not ours");
    EXPECT_EQ(snapshot_tree(outside).size(), 1u);
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
}

TEST_F(IncrementalTest, EmptySourceAndBackupWithoutLastBackupTimeIsNothingToDo) {
    fs::remove_all(source);
    fs::remove_all(backup);
    fs::create_directories(source);
    fs::create_directories(backup);
    state.set_last_backup_time(std::nullopt);
    EXPECT_EQ(make_engine().realtime_backup(source, backup), 0);
}

TEST_F(IncrementalTest, UnchangedTreeReadsNoFileContent) {
    // Many files of equal size and many of equal time, but no two of both.
    for (int i = 0; i < 40; ++i) {
        write_file("same_size/f" + std::to_string(i), std::string(100, char('a' + i % 26)), kOld + i * kSec);
        write_file("same_time/g" + std::to_string(i), std::string(size_t(i + 50), 'g'), kOld);
    }
    fs::remove_all(backup);
    state.backup_running = true;
    make_engine().full_backup(source, backup);
    mark_last_backup();

    const long reads_before = rename_content_reads();
    EXPECT_EQ(make_engine().realtime_backup(source, backup), 0);
    EXPECT_EQ(rename_content_reads(), reads_before);

    // The seam does see reads: a rename leaves a candidate, and exactly its two ends are read.
    rename_in_source("same_size/f3", "same_size/f3-renamed");
    EXPECT_GT(make_engine().realtime_backup(source, backup), 0);
    EXPECT_EQ(rename_content_reads(), reads_before + 2);
}

TEST_F(IncrementalTest, SpecialFilesAreNoChange) {
    ASSERT_EQ(::mkfifo((source + "/docs/pipe").c_str(), 0644), 0);
    // A FIFO made after the last backup is never copied, so it is nothing to back up: no full
    // pass, and above all no open that would hang.
    EXPECT_EQ(make_engine().realtime_backup(source, backup), 0);
}

TEST_F(IncrementalTest, AFileTurnedSpecialBeforeItsCopyIsSaidAndNotCounted) {
    edit("docs/a.txt", "alpha, edited");
    edit("top.txt", "top level, edited");
    // Whichever is copied first, the other becomes a FIFO before its turn.
    bool turned = false;
    on_progress = [this, &turned](double, const std::string& text) {
        if (std::exchange(turned, true)) return;
        const std::string other = text == "Aggiornato: a.txt" ? "/top.txt" : "/docs/a.txt";
        fs::remove(source + other);
        ASSERT_EQ(::mkfifo((source + other).c_str(), 0644), 0);
    };

    EXPECT_EQ(make_engine().realtime_backup(source, backup), 1);
    EXPECT_EQ(progress.size(), 1u);
    EXPECT_TRUE(has_log("Elemento speciale ignorato: " + source + "/docs/a.txt") ||
                has_log("Elemento speciale ignorato: " + source + "/top.txt"));
}

TEST_F(IncrementalTest, MissingSourceFailsInsteadOfLookingEmpty) {
    fs::remove_all(source);
    try {
        make_engine().realtime_backup(source, backup);
        FAIL() << "no error";
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find(source), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(backup + "/docs/a.txt"));
}

// Runs fn in a child process without privileges; returns its exit code (-1 when it died).
int run_unprivileged(const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        int rc = 98;
        try {
            rc = fn();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(IncrementalTest, UnlistableSourceFolderDoesNotLookDeleted) {
    ASSERT_EQ(std::system(("chmod -R a+rwX '" + root + "'").c_str()), 0);
    fs::permissions(source + "/docs", fs::perms::none);  // the walk cannot list it

    const int rc = run_unprivileged([&] {
        return make_engine().realtime_backup(source, backup) == 0 ? 0 : 1;
    });

    EXPECT_EQ(rc, 0);  // its copies are not taken for deleted files, so nothing to do
    EXPECT_TRUE(fs::exists(backup + "/docs/a.txt"));
    EXPECT_TRUE(fs::exists(backup + "/docs/b.txt"));
}

// A run of the incremental branch, end to end: decision, pass, report.
struct RunCase {
    const char* name;
    std::function<void(IncrementalTest&)> change;
    bool ok;
    std::string report;  // {folder} stands for the backup folder's path
};

const RunCase kRunCases[] = {
    {"nothing_changed", [](IncrementalTest&) {}, true,
     "Backup incrementale completato! 0 elementi aggiornati in backup_20240101_000000"},
    {"two_edited",
     [](IncrementalTest& t) {
         t.edit("docs/a.txt", "alpha, edited");
         t.edit("docs/b.txt", "bravo, edited");
     },
     true, "Backup incrementale completato! 2 elementi aggiornati in backup_20240101_000000"},
    {"deleted_file", [](IncrementalTest& t) { fs::remove(t.source + "/top.txt"); }, true,
     "Backup incrementale completato! 1 elementi aggiornati in backup_20240101_000000"},
    // A renamed file whose new name is taken by a folder holding an item of its name.
    {"failed_move",
     [](IncrementalTest& t) {
         t.rename_in_source("top.txt", "docs2");
         t.write_file("docs2/top.txt", "in the way", kOld, t.backup);
     },
     false, "Errore durante il backup: File exists: '{folder}/docs2/top.txt'"},
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTable : public IncrementalTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunTable, ReportsTheIncrementalPass) {
    const RunCase& c = GetParam();
    config->set("backup_interval_hours", 24);
    config->set("last_backup_folder_creation", format_iso(system_now()));
    config->set("force_new_backup_folder", false);
    state.set_is_first_backup(false);
    state.set_current_backup_folder(backup);
    record_origin(backup);
    c.change(*this);
    const auto before = state.last_backup_time();

    make_engine().run_backup(source, dest);

    std::string expected = c.report;
    if (const size_t at = expected.find("{folder}"); at != std::string::npos) expected.replace(at, 8, backup);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(c.ok, expected));
    EXPECT_EQ(state.current_backup_folder(), backup);  // no new folder
    EXPECT_EQ(entries_beside_records(dest), 1);
    if (c.ok) {
        EXPECT_GT(*state.last_backup_time(), *before);
        EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
    } else {
        EXPECT_EQ(state.last_backup_time(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Incremental, RunTable, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex::test
