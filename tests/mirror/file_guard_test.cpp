// A run's pass and a mirror operation meet on one lock for one backup file, however each of
// them spells its path.
#include <fcntl.h>

#include <atomic>
#include <thread>

#include "mirror/mirror_fixture.h"

namespace salvadex::test {
namespace {

using FileGuardKey = MirrorFixture;

TEST_F(FileGuardKey, OneFileOneLockWhateverThePathText) {
    write_file("f.txt", "copy", -1, backup);
    fs::create_directory_symlink(backup, root + "/alias");
    const UniqueFd backup_fd(::open(backup.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd dest_fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(backup_fd && dest_fd);

    const auto mutex_of = [&](int dir, const std::string& name) { return guard.lock_entry(dir, name).mutex(); };
    const std::mutex* expected = mutex_of(backup_fd.get(), "f.txt");
    EXPECT_EQ(mutex_of(AT_FDCWD, backup + "/f.txt"), expected);
    EXPECT_EQ(mutex_of(AT_FDCWD, root + "/alias/f.txt"), expected);
    EXPECT_EQ(mutex_of(AT_FDCWD, dest + "/./backup_20240101_000000/f.txt"), expected);
    EXPECT_EQ(mutex_of(dest_fd.get(), "backup_20240101_000000/f.txt"), expected);
}

// While someone holds the file's lock (a pass writing it, through another spelling of the
// backup folder), the mirror's copy of the same file waits.
TEST_F(FileGuardKey, TheMirrorsCopyWaitsForThePassWritingTheSameFile) {
    fs::create_directory_symlink(backup, root + "/alias");
    write_file("f.txt", "source");
    std::atomic<bool> done{false};
    std::thread mirror;
    {
        const auto held = guard.lock_entry(AT_FDCWD, root + "/alias/f.txt");
        mirror = std::thread([&] {
            ops->sync_file_immediately(src("f.txt"));
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done);
        EXPECT_FALSE(lexists_path(in_backup("f.txt")));
    }
    mirror.join();
    EXPECT_EQ(read_file(in_backup("f.txt")), "source");
}

}  // namespace
}  // namespace salvadex::test
