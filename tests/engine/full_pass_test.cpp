#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <future>
#include <sstream>

#include "engine/copy_file.h"
#include "engine/engine_fixture.h"
#include "engine/tree_walk.h"

namespace salvadex::test {
namespace {

class FullPassTest : public EngineFixture {
public:
    FullPassTest() {
        state.backup_running = true;
        backup = make_dir("backup_20240101_000000", dest);
    }
    std::string backup;
};

// Runs fn on another thread and gives up (ending the test program) if it hangs.
template <class F>
auto within_seconds(int seconds, F fn) {
    auto fut = std::async(std::launch::async, std::move(fn));
    if (fut.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << seconds << " s: hang";
        std::_Exit(1);
    }
    return fut.get();
}

TEST_F(FullPassTest, HostileNamesLinksAndFifoRunThrough) {
    const std::string newline = "line\nbreak.txt";
    const std::string bad_utf8 = std::string("caf\xe9-\xff\xfe.bin");
    const std::string long_name(255, 'L');
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "n" + std::to_string(i) + "/";
    write_file(newline, "nl", 10 * kSec + 1);
    write_file(bad_utf8, "latin1", 11 * kSec + 2);
    write_file(long_name, "long", 12 * kSec + 3);
    write_file(deep + "bottom.txt", "deep", 13 * kSec + 4);
    fs::create_symlink("/no/such/place", source + "/broken_link");
    ASSERT_EQ(::mkfifo((source + "/pipe").c_str(), 0644), 0);

    set_clock(2024, 1, 2, 3, 4, 5);
    within_seconds(60, [&] { make_engine().run_backup(source, dest); });

    ASSERT_EQ(reports.size(), 1u);
    // 100 folders + 4 files + 1 link; the FIFO is neither copied nor counted.
    EXPECT_EQ(reports[0],
              std::pair(true, std::string("Nuova cartella backup creata! 105 elementi copiati in backup_20240102_030405")));
    auto expected = snapshot_tree(source);
    expected.erase("pipe");
    EXPECT_EQ(snapshot_tree(dest + "/backup_20240102_030405"), expected);
    EXPECT_TRUE(has_log("Elemento speciale ignorato: " + source + "/pipe"));
    EXPECT_DOUBLE_EQ(progress.back().first, 100.0);
}

TEST_F(FullPassTest, UnchangedFilesAreNeitherCountedNorRewritten) {
    write_file("keep.txt", "unchanged", 5 * kSec);
    write_file("sub/edit.txt", "old", 6 * kSec);
    ASSERT_EQ(make_engine().full_backup(source, backup), 3);
    const struct stat before = lstat_or_throw(backup + "/keep.txt");

    write_file("sub/edit.txt", "new!", 7 * kSec);
    progress.clear();
    EXPECT_EQ(make_engine().full_backup(source, backup), 1);  // only the edited file
    const struct stat after = lstat_or_throw(backup + "/keep.txt");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
    // Gone through all the same, for the progress.
    ASSERT_EQ(progress.size(), 3u);
    int files = 0;
    for (const auto& [v, text] : progress) files += text == "File: keep.txt" || text == "File: edit.txt";
    EXPECT_EQ(files, 2);
}

TEST_F(FullPassTest, MissingSourceRootFailsInsteadOfLookingEmpty) {
    write_file("old.txt", "a good copy", -1, backup);
    fs::remove_all(source);
    EXPECT_THROW(make_engine().full_backup(source, backup), BackupError);
    EXPECT_TRUE(fs::exists(backup + "/old.txt"));
}

TEST_F(FullPassTest, UnreadableFileKeepsItsCopyAndFailsTheRunButNotTheFilesAfterIt) {
    for (int i = 0; i < 6; ++i) write_file("f" + std::to_string(i) + ".txt", "content " + std::to_string(i), kSec);
    const std::string locked = source + "/f3.txt";
    ::chmod(source.c_str(), 0755);
    ::chmod(locked.c_str(), 0000);
    ::chmod(dest.c_str(), 0777);
    ::chmod(backup.c_str(), 0777);
    write_file("f3.txt", "previous good copy", kSec, backup);
    ::chmod((backup + "/f3.txt").c_str(), 0666);
    set_clock(2024, 1, 1, 0, 0, 0);  // a same-second run reuses the backup folder
    config->set("force_new_backup_folder", true);

    const auto out = run_as_nobody([&] {
        make_engine().run_backup(source, dest);
        // Recorded as a run, yet not as a success: an item was left behind.
        const std::string recorded = config->get("last_backup").is_string() &&
                                             !config->find("last_successful_backup")
                                         ? ""
                                         : "success recorded; ";
        return recorded + (reports.size() == 1 ? reports[0].second
                                               : std::string("reports: ") + std::to_string(reports.size()));
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_EQ(*out, "Backup completato con errori: 1 elementi non aggiornati: tenuta la copia precedente, "
                    "ad esempio " + locked);
    EXPECT_EQ(read_file(backup + "/f3.txt"), "previous good copy");
    for (int i = 0; i < 6; ++i)
        if (i != 3) EXPECT_EQ(read_file(backup + "/f" + std::to_string(i) + ".txt"), "content " + std::to_string(i)) << i;
}

TEST_F(FullPassTest, UnlistableSubFolderIsPassedOverAndItsCopyKept) {
    write_file("open/a.txt", "a", kSec);
    write_file("closed/b.txt", "b", kSec);
    // The backup already holds the closed folder's copy, and a stray file elsewhere.
    write_file("closed/b.txt", "b", kSec, backup);
    write_file("closed/inner/c.txt", "c", kSec, backup);
    write_file("stray.txt", "gone from the source", kSec, backup);
    ::chmod(source.c_str(), 0755);
    ::chmod((source + "/open").c_str(), 0755);
    ::chmod((source + "/closed").c_str(), 0700);
    (void)std::system(("chmod -R a+rwX '" + dest + "'").c_str());

    const auto out = run_as_nobody([&] {
        std::ostringstream o;
        o << make_engine().full_backup(source, backup) << "\n";
        for (const auto& l : logs) o << l << "\n";
        return o.str();
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    // open/ made, open/a.txt copied, stray.txt removed; nothing of closed/ touched.
    EXPECT_EQ(out->substr(0, 2), "3\n") << *out;
    EXPECT_NE(out->find("Cartella non leggibile ignorata: " + source + "/closed\n"), std::string::npos) << *out;
    EXPECT_TRUE(fs::exists(backup + "/closed/b.txt"));
    EXPECT_TRUE(fs::exists(backup + "/closed/inner/c.txt"));
    EXPECT_FALSE(fs::exists(backup + "/stray.txt"));
    EXPECT_EQ(read_file(backup + "/open/a.txt"), "a");
}


TEST_F(FullPassTest, UpToDateCopyOfAnUnreadableFileStillFailsTheRun) {
    // The copy looks current (same size, time and mode), but the source cannot be read: the
    // pass must not take the look at it for a successful copy.
    write_file("a.txt", "readable", kSec);
    const std::string locked = write_file("locked.txt", "secret", 2 * kSec);
    write_file("a.txt", "readable", kSec, backup);
    const std::string copy = write_file("locked.txt", "secret", 2 * kSec, backup);
    ::chmod(locked.c_str(), 0000);
    ::chmod(copy.c_str(), 0000);
    ::chmod(source.c_str(), 0755);
    (void)std::system(("chmod -R a+rwX '" + dest + "'").c_str());
    ::chmod(copy.c_str(), 0000);

    const auto out = run_as_nobody([&]() -> std::string {
        BackupEngine engine = make_engine();
        const long count = engine.full_backup(source, backup);
        return std::to_string(count) + " " + std::to_string(engine.skipped_items().count) + " " +
               std::to_string(engine.skipped_items().kept) + " " + engine.skipped_items().kept_first + "\n" +
               (logs.empty() ? "" : logs.back());
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    // a.txt counted as copied; the unreadable file skipped and named, never counted, its copy kept.
    EXPECT_EQ(*out, "1 0 1 " + locked + "\nElemento non copiato: " + locked + ": " + std::strerror(EACCES) + ": '" +
                        locked + "'");
}

TEST_F(FullPassTest, NewAndExistingFoldersAllGetTheirFilesAndOnlyStrayItemsGo) {
    // Folders the backup has and folders it lacks, at several depths, with files of the same
    // names in each: every copy lands in its own folder, current copies stay untouched.
    const std::vector<std::string> rels = {"top.txt", "a/f.txt", "a/b/f.txt", "a/b/c/f.txt", "n/f.txt", "n/m/f.txt",
                                           "a/n2/f.txt"};
    for (size_t i = 0; i < rels.size(); ++i) write_file(rels[i], "content of " + rels[i], int64_t(i + 1) * kSec);
    write_file("a/f.txt", "content of a/f.txt", 2 * kSec, backup);  // current copy
    write_file("a/b/f.txt", "stale", 1 * kSec, backup);             // stale copy
    write_file("a/b/stray.txt", "x", kSec, backup);
    make_dir("a/b/c", backup);
    const struct stat kept = lstat_or_throw(backup + "/a/f.txt");

    // 3 folders made + 6 files copied (a/f.txt is current) + 1 removed.
    EXPECT_EQ(make_engine().full_backup(source, backup), 10);
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
    EXPECT_EQ(lstat_or_throw(backup + "/a/f.txt").st_ino, kept.st_ino);
    EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace salvadex::test
