// A backup folder on NTFS through ntfs-3g keeps no permission bits and times only to 100 ns: an
// up-to-date pass must still rewrite nothing. Runs on a real NTFS image; skips where one cannot
// be made or mounted.
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "engine/copy_file.h"
#include "engine/destination_abilities.h"
#include "engine/engine_fixture.h"
#include "engine/unique_fd.h"

namespace salvadex::test {
namespace {

class NtfsDestinationTest : public EngineFixture {
protected:
    void SetUp() override {
        const std::string image = root + "/ntfs.img";
        mount_point = make_dir("ntfs", root);
        const std::string make = "truncate -s 32M '" + image + "' && mkntfs -F -Q -f '" + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot make an NTFS image (mkntfs from ntfs-3g missing?)";
        if (std::system(("ntfs-3g '" + image + "' '" + mount_point + "' >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "cannot mount NTFS through ntfs-3g here (no FUSE?)";
        mounted = true;
        backup = make_dir("backup_20240101_000000", mount_point);
        state.backup_running = true;

        // Nanosecond times and modes that NTFS cannot keep.
        write_file("docs/a.txt", "alpha", 1'600'000'000LL * kSec + 123'456'789);
        write_file("docs/b.txt", "bravo", 1'600'000'001LL * kSec + 987'654'321);
        write_file("top.txt", "top", 1'600'000'002LL * kSec + 1);
        ::chmod((source + "/docs/a.txt").c_str(), 0600);
        ::chmod((source + "/top.txt").c_str(), 0755);
        ::chmod((source + "/docs").c_str(), 0700);
    }
    void TearDown() override {
        if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
    }

    // Inode and change time of every copy: a rewrite changes one or the other.
    std::map<std::string, std::pair<ino_t, int64_t>> identities() {
        std::map<std::string, std::pair<ino_t, int64_t>> out;
        for (const auto& [rel, info] : snapshot_tree(backup)) {
            if (info.type != 'f') continue;
            const struct stat st = lstat_or_throw(backup + "/" + rel);
            out[rel] = {st.st_ino, int64_t(st.st_ctim.tv_sec) * kSec + st.st_ctim.tv_nsec};
        }
        return out;
    }

    std::string mount_point, backup;
    bool mounted = false;
};

TEST_F(NtfsDestinationTest, AbilitiesAreLearntFromTheDisk) {
    const UniqueFd fd(::open(backup.c_str(), O_RDONLY | O_DIRECTORY));
    const DestinationAbilities can = probe_destination(fd.get());
    EXPECT_FALSE(can.keeps_mode);
    EXPECT_EQ(can.time_step_ns, 100);
    EXPECT_TRUE(snapshot_tree(backup).empty());  // the probe leaves nothing behind
}

TEST_F(NtfsDestinationTest, UpToDatePassesRewriteNothing) {
    EXPECT_EQ(make_engine().full_backup(source, backup), 4);
    EXPECT_EQ(read_file(backup + "/docs/a.txt"), "alpha");
    const auto first = identities();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would show a later ctime

    EXPECT_EQ(make_engine().full_backup(source, backup), 0);  // nothing changed, nothing counted
    EXPECT_EQ(identities(), first);

    state.set_last_backup_time(system_now());
    const size_t posts = progress.size();
    EXPECT_EQ(make_engine().realtime_backup(source, backup), 0);
    EXPECT_EQ(identities(), first);
    EXPECT_EQ(progress.size(), posts);  // nothing copied, nothing shown
}

}  // namespace
}  // namespace salvadex::test
