// What a completed run saw of each source file decides, beside size and time, whether a copy is
// current: a file whose content changed while its size and modification time were put back
// reaches the backup, whether the next run makes a new folder or brings the current one up to
// date. Also: a run records its folder as open until it completes, and a new folder takes its
// unchanged files from the newest complete folder, not from one whose run was cut off.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/backup_records.h"
#include "engine/engine_fixture.h"
#include "engine/folder_identity.h"

namespace salvadex::test {
namespace {

class SeenListingTest : public EngineFixture {
protected:
    SeenListingTest() { config->set("backup_interval_hours", nullptr); }

    std::pair<bool, std::string> run(int second, bool new_folder) {
        set_clock(2026, 12, 18, 10, 0, second);
        if (new_folder) config->set("force_new_backup_folder", true);
        state.backup_running = true;
        const size_t before = reports.size();
        make_engine().run_backup(source, dest);
        EXPECT_EQ(reports.size(), before + 1);
        return reports.empty() ? std::pair{false, std::string()} : reports.back();
    }

    std::string folder(int second) const {
        return dest + "/backup_20261218_1000" + (second < 10 ? "0" : "") + std::to_string(second);
    }

    ino_t inode(const std::string& path) const { return lstat_or_throw(path).st_ino; }

    FolderRecord record(int second) const {
        const UniqueFolder d = open_named_folder(dest);
        return read_folder_record(d.get(), fs::path(folder(second)).filename().string());
    }
};

struct QuickCheckCase {
    const char* name;
    // Changes source/doc.txt ("version 1", mtime 5 s) after the first run; returns its content.
    std::function<std::string(SeenListingTest&)> change;
};

std::ostream& operator<<(std::ostream& os, const QuickCheckCase& c) { return os << c.name; }

const QuickCheckCase kCases[] = {
    {"content_changed_then_size_and_time_put_back",
     [](SeenListingTest& t) {
         t.write_file("doc.txt", "version 2", 5 * kSec);  // same size, same time: only the change time moves
         return std::string("version 2");
     }},
    {"replaced_by_another_file_of_the_same_size_and_time",
     [](SeenListingTest& t) {
         const std::string other = t.write_file("other.tmp", "VERSION 2", 5 * kSec);
         if (std::rename(other.c_str(), (t.source + "/doc.txt").c_str()) != 0) throw std::runtime_error("rename");
         return std::string("VERSION 2");
     }},
    {"a_copy_brought_back_from_elsewhere_with_its_old_time",
     [](SeenListingTest& t) {
         const std::string away = t.write_file("stick/doc.txt", "version 9", 5 * kSec, t.root);
         fs::copy_file(away, t.source + "/doc.txt", fs::copy_options::overwrite_existing);
         set_times_ns(t.source + "/doc.txt", 5 * kSec);
         return std::string("version 9");
     }},
};

class SeenListingCases : public SeenListingTest, public ::testing::WithParamInterface<QuickCheckCase> {};

TEST_P(SeenListingCases, TheChangeReachesANewFolderAndTheCurrentOne) {
    write_file("doc.txt", "version 1", 5 * kSec);
    write_file("same.txt", "unchanged", 5 * kSec);
    ASSERT_TRUE(run(1, true).first);
    ASSERT_EQ(record(1).state, FolderRecord::State::complete);
    const std::string now = GetParam().change(*this);

    // A new folder: the changed file is read from the source, the unchanged one still shared.
    const auto [ok2, text2] = run(2, true);
    ASSERT_TRUE(ok2) << text2;
    EXPECT_EQ(read_file(folder(2) + "/doc.txt"), now);
    EXPECT_EQ(read_file(folder(1) + "/doc.txt"), "version 1");  // the older folder as it was
    EXPECT_EQ(inode(folder(2) + "/same.txt"), inode(folder(1) + "/same.txt"));

    // The current folder brought up to date after the same kind of change.
    GetParam().change(*this);
    write_file("doc.txt", "version 3", 5 * kSec);
    const auto [ok3, text3] = run(3, false);
    ASSERT_TRUE(ok3) << text3;
    EXPECT_EQ(read_file(folder(2) + "/doc.txt"), "version 3");
    EXPECT_EQ(text3, "Backup incrementale completato! 1 elementi aggiornati in backup_20261218_100002");
}

INSTANTIATE_TEST_SUITE_P(QuickCheck, SeenListingCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QuickCheckCase>& info) { return std::string(info.param.name); });

TEST_F(SeenListingTest, WithoutAListingSizeAndTimeDecideAsBefore) {
    // A folder made by an older version has no listing: the copy is taken as current, and the
    // run writes the listing that later runs go by.
    write_file("doc.txt", "version 1", 5 * kSec);
    ASSERT_TRUE(run(1, true).first);
    fs::remove(dest + "/.salvadex/backup_20261218_100001.seen");
    write_file("doc.txt", "version 2", 5 * kSec);
    const auto [ok, text] = run(2, false);
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(read_file(folder(1) + "/doc.txt"), "version 1");
    EXPECT_EQ(record(1).state, FolderRecord::State::complete);
    write_file("doc.txt", "version 3", 5 * kSec);
    ASSERT_TRUE(run(3, false).first);
    EXPECT_EQ(read_file(folder(1) + "/doc.txt"), "version 3");
}

TEST_F(SeenListingTest, AddingOneFileCountsOneItem) {
    for (int i = 0; i < 100; ++i) write_file("f" + std::to_string(i) + ".txt", "file", kSec);
    ASSERT_TRUE(run(1, true).first);
    write_file("new.txt", "new", kSec);
    const auto [ok, text] = run(2, false);
    EXPECT_EQ(text, "Backup incrementale completato! 1 elementi aggiornati in backup_20261218_100001");
}

TEST_F(SeenListingTest, AStoppedRunLeavesItsFolderOpenAndTheNextNewFolderSharesFromTheLastCompleteOne) {
    for (int i = 0; i < 20; ++i) write_file("f" + std::to_string(i) + ".txt", "file " + std::to_string(i), kSec);
    ASSERT_TRUE(run(1, true).first);
    EXPECT_EQ(record(1).state, FolderRecord::State::complete);

    // Cut off after its first copies: the folder stays recorded as open, and current.
    stop_after_posts(3);
    EXPECT_FALSE(run(2, true).first);
    on_progress = nullptr;
    EXPECT_EQ(record(2).state, FolderRecord::State::open);
    EXPECT_EQ(state.current_backup_folder(), folder(2));

    // The next new folder shares every file from the complete one, none copied anew.
    const auto [ok, text] = run(3, true);
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(record(3).state, FolderRecord::State::complete);
    for (int i = 0; i < 20; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".txt";
        EXPECT_EQ(inode(folder(3) + name), inode(folder(1) + name)) << name;
    }
}

TEST_F(SeenListingTest, AnIncrementalRunCompletesTheFolderAStoppedRunLeftOpen) {
    for (int i = 0; i < 20; ++i) write_file("f" + std::to_string(i) + ".txt", "file " + std::to_string(i), kSec);
    stop_after_posts(3);
    EXPECT_FALSE(run(1, true).first);
    on_progress = nullptr;
    EXPECT_EQ(record(1).state, FolderRecord::State::open);
    const auto [ok, text] = run(2, false);
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(record(1).state, FolderRecord::State::complete);
    EXPECT_EQ(snapshot_tree(folder(1)), snapshot_tree(source));
}

}  // namespace
}  // namespace salvadex::test
