/*
 * Exercises copying by path on POSIX systems: files and symbolic links are made in the fixture's
 * source folder, copied with copy_keeping_times into dest, and then compared by lstat, content or
 * tree snapshot. The copies of a test share the fixture's guard. Failure tests place an old copy
 * first and check that it survives, that the error text names the right path, and that no
 * temporary file stays behind. Tests that need special rights or file system support skip
 * themselves where these are lacking. The last test covers make_dirs.
 */
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/copy_file_posix.h"
#include "engine/engine_fixture.h"

namespace salvadex::test {
namespace {

using CopyFileTest = EngineFixture;

// Names of temporary files a copy may have left in a folder.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    // Looks at the folder itself and not below it, so a test must pass the folder the copy was
    // written into.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".salvadex-", 0) == 0) out.push_back(e.path().string());
    return out;
}

TEST_F(CopyFileTest, KeepsContentNanosecondTimesAndMode) {
    // The two times differ in seconds and in nanoseconds, so swapped times or a fraction cut to
    // microseconds would show.
    const int64_t mtime = 1'600'000'000 * kSec + 123'456'789;
    const int64_t atime = 1'500'000'000 * kSec + 987'654'321;
    const std::string src = write_file("a.bin", std::string(300'000, 'q') + "tail");
    set_times_ns(src, mtime, atime);
    ASSERT_EQ(::chmod(src.c_str(), 0751), 0);
    set_times_ns(src, mtime, atime);  // chmod does not touch them, but be exact

    const std::string dst = dest + "/a.bin";
    EXPECT_EQ(copy_keeping_times(src, dst, guard, false), CopyOutcome::copied);

    // Taken before the files are read back, because reading may move the access time.
    const struct stat st = lstat_or_throw(dst);
    EXPECT_EQ(read_file(dst), read_file(src));
    EXPECT_EQ(stat_mtime_ns(st), mtime);
    EXPECT_EQ(stat_atime_ns(st), atime);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_TRUE(leftovers(dest).empty());
}

TEST_F(CopyFileTest, ReplacesAnExistingCopyAndCopiesEmptyFiles) {
    // The old copy is longer than the new content, so leftover bytes would show if the file were
    // overwritten without being shortened.
    const std::string dst = write_file("x.txt", "an older and longer copy", 1 * kSec, dest);
    const std::string src = write_file("x.txt", "new", 7 * kSec);
    EXPECT_EQ(copy_keeping_times(src, dst, guard, false), CopyOutcome::copied);
    EXPECT_EQ(read_file(dst), "new");
    EXPECT_EQ(stat_mtime_ns(lstat_or_throw(dst)), 7 * kSec);

    const std::string empty = write_file("empty", "", 9 * kSec);
    EXPECT_EQ(copy_keeping_times(empty, dest + "/empty", guard, false), CopyOutcome::copied);
    EXPECT_EQ(snapshot_tree(dest).at("empty"), snapshot_tree(source).at("empty"));
}

TEST_F(CopyFileTest, SymbolicLinksAreCopiedAsLinksEvenWhenBroken) {
    fs::create_symlink("/no/such/target", source + "/broken");
    // The target does not exist, so the time can only land on the link itself.
    set_times_ns(source + "/broken", 5 * kSec + 5);
    write_file("real.txt", "content");
    fs::create_symlink("real.txt", source + "/good");
    // An existing file at the target is replaced by the link, not written through.
    write_file("good", "old regular copy", -1, dest);

    EXPECT_EQ(copy_keeping_times(source + "/broken", dest + "/broken", guard, false), CopyOutcome::copied);
    EXPECT_EQ(copy_keeping_times(source + "/good", dest + "/good", guard, false), CopyOutcome::copied);
    const auto snap = snapshot_tree(dest);
    EXPECT_EQ(snap.at("broken").type, 'l');
    EXPECT_EQ(snap.at("broken").content, "/no/such/target");
    EXPECT_EQ(snap.at("broken").mtime_ns, 5 * kSec + 5);
    EXPECT_EQ(snap.at("good").type, 'l');
    // real.txt is not copied, so this link is broken in dest. That is expected: the link text is
    // carried over as it stands and not resolved.
    EXPECT_EQ(snap.at("good").content, "real.txt");
    EXPECT_TRUE(leftovers(dest).empty());
}

TEST_F(CopyFileTest, FifoIsNeverOpened) {
    const std::string fifo = source + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for reading would block until a writer came: guard against a hang.
    auto copy = std::async(std::launch::async,
                           [&] { return copy_keeping_times(fifo, dest + "/pipe", guard, false); });
    if (copy.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "copying a FIFO hangs";
        // Returning would not end the hang, since the future's destructor waits for the blocked
        // thread. Leaving the process at once is the way out.
        std::_Exit(1);
    }
    EXPECT_EQ(copy.get(), CopyOutcome::special_skipped);
    EXPECT_FALSE(lexists_path(dest + "/pipe"));
}

TEST_F(CopyFileTest, UnchangedCopyIsNotRewrittenChangedOneIs) {
    const std::string src = write_file("f.txt", "same bytes", 3 * kSec + 1);
    const std::string dst = dest + "/f.txt";
    // Asked to skip, but nothing stands at the target yet, so the first call has to copy.
    ASSERT_EQ(copy_keeping_times(src, dst, guard, true), CopyOutcome::copied);
    const struct stat before = lstat_or_throw(dst);

    EXPECT_EQ(copy_keeping_times(src, dst, guard, true), CopyOutcome::unchanged);
    const struct stat after = lstat_or_throw(dst);
    // The same inode rules out a new file renamed in. The change time checked next rules out a
    // touch in place, as chmod or setting times would move it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);

    // Each difference that matters brings a fresh copy: mtime (1 ns), mode, size.
    const std::vector<std::function<void()>> changes = {
        [&] { set_times_ns(src, 3 * kSec + 2); },
        [&] { ::chmod(src.c_str(), 0600); },
        [&] { write_file("f.txt", "same bytes, longer", 3 * kSec + 2); },
    };
    // The changes build on each other, and each round starts from a copy equal to the source. The
    // third keeps the modification time of 3 s + 2 ns set by the first, so there the size has to
    // give it away.
    for (size_t i = 0; i < changes.size(); ++i) {
        changes[i]();
        EXPECT_EQ(copy_keeping_times(src, dst, guard, true), CopyOutcome::copied) << "change " << i;
        EXPECT_EQ(snapshot_tree(dest).at("f.txt"), snapshot_tree(source).at("f.txt")) << "change " << i;
    }
    // Without skip_unchanged an identical copy is written again (a new file renamed in).
    const struct stat last = lstat_or_throw(dst);
    // A second hard link keeps the old inode in use. Without it the file system could give the
    // freed number to the new file, and the comparison below would fail by chance.
    const std::string keep_inode_busy = dest + "/f.txt.hold";
    ASSERT_EQ(::link(dst.c_str(), keep_inode_busy.c_str()), 0);
    EXPECT_EQ(copy_keeping_times(src, dst, guard, false), CopyOutcome::copied);
    EXPECT_NE(lstat_or_throw(dst).st_ino, last.st_ino);
}

TEST_F(CopyFileTest, NameOf255BytesFitsTheTemporaryName) {
    // 255 bytes is the usual limit for one name. Putting the 10 bytes of ".salvadex-" before the
    // whole name would give 265, so the temporary name cannot simply contain it.
    const std::string name(255, 'n');
    const std::string src = write_file(name, "long name", 4 * kSec);
    EXPECT_EQ(copy_keeping_times(src, dest + "/" + name, guard, false), CopyOutcome::copied);
    EXPECT_EQ(read_file(dest + "/" + name), "long name");
}

TEST_F(CopyFileTest, FailedWriteKeepsTheOldCopyAndLeavesNoTemporary) {
    const std::string src = write_file("doc.txt", "new version", 8 * kSec);
    const std::string folder = make_dir("locked", dest);
    // Written before the folder becomes immutable, because no file can be created in it
    // afterwards.
    const std::string dst = write_file("doc.txt", "old good copy", 2 * kSec, folder);
    if (!set_immutable(folder, true)) GTEST_SKIP() << "chattr +i is not available here";

    try {
        copy_keeping_times(src, dst, guard, false);
        ADD_FAILURE() << "the copy into an immutable folder succeeded";
    } catch (const BackupError& e) {
        // The message must name the final target, not the temporary file the user has never heard
        // of.
        EXPECT_EQ(std::string(e.what()), std::string(std::strerror(EPERM)) + ": '" + dst + "'");
    }
    EXPECT_EQ(read_file(dst), "old good copy");
    EXPECT_TRUE(leftovers(folder).empty());
}

TEST_F(CopyFileTest, UnreadableSourceNamesItselfAndKeepsTheOldCopy) {
    const std::string src = write_file("secret.txt", "new", 8 * kSec);
    const std::string dst = write_file("secret.txt", "old good copy", 2 * kSec, dest);
    ::chmod(source.c_str(), 0755);
    ::chmod(src.c_str(), 0000);
    ::chmod(dest.c_str(), 0777);
    ::chmod(dst.c_str(), 0666);

    // Root could read the file in spite of mode 0000, so the copy runs as another user. The lambda
    // turns the outcome into text, and an empty result means the switch of user was not possible.
    // The backup side is open to everyone, which leaves the source as the only cause of failure.
    const auto out = run_as_nobody([&]() -> std::string {
        try {
            copy_keeping_times(src, dst, guard, false);
            return "copied";
        } catch (const BackupError& e) {
            return e.what();
        }
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_EQ(*out, std::string(std::strerror(EACCES)) + ": '" + src + "'");
    EXPECT_EQ(read_file(dst), "old good copy");
    EXPECT_TRUE(leftovers(dest).empty());
}

TEST_F(CopyFileTest, MissingSourceIsAnErrorNamingIt) {
    try {
        copy_keeping_times(source + "/gone", dest + "/gone", guard, false);
        ADD_FAILURE() << "no error";
    } catch (const BackupError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(std::strerror(ENOENT)) + ": '" + source + "/gone'");
    }
}

TEST_F(CopyFileTest, MakeDirsMakesParentsAcceptsFoldersRefusesFiles) {
    make_dirs(dest + "/a/b/c");
    EXPECT_TRUE(fs::is_directory(dest + "/a/b/c"));
    // A folder that already exists is no error, so callers need not check first.
    EXPECT_NO_THROW(make_dirs(dest + "/a/b"));
    write_file("plain", "x", -1, dest);
    EXPECT_THROW(make_dirs(dest + "/plain"), BackupError);
    // Here the file stands in the middle of the path, not at its end.
    EXPECT_THROW(make_dirs(dest + "/plain/below"), BackupError);
}

}  // namespace
}  // namespace salvadex::test
