// A long history shares one file among many backup folders; where the file system's limit of
// names per file is reached (65,000 on ext4), that file is copied instead and the run goes on,
// still sharing the others. Runs on a real ext4 image; skips where one cannot be mounted.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/engine_fixture.h"

namespace salvadex::test {
namespace {

class LinkLimitTest : public EngineFixture {
protected:
    void TearDown() override {
        if (mounted && ::umount(mnt.c_str()) != 0) ::umount2(mnt.c_str(), MNT_DETACH);
    }
    std::string mnt;
    bool mounted = false;
};

TEST_F(LinkLimitTest, AFileAtTheLimitIsCopiedAndTheOthersAreStillShared) {
    const std::string img = root + "/ext4.img";
    mnt = make_dir("mnt", root);
    if (std::system(("truncate -s 64M '" + img + "' && mkfs.ext4 -q -F '" + img + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "cannot make an ext4 image here";
    if (std::system(("mount -o loop '" + img + "' '" + mnt + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a loop device here (needs root and loop devices)";
    mounted = true;
    dest = make_dir("dest", mnt);
    state.backup_running = true;

    write_file("full.txt", "shared by every folder", 1'700'000'000LL * kSec);
    for (int i = 0; i < 8; ++i)
        write_file("free" + std::to_string(i) + ".txt", "free " + std::to_string(i), 1'700'000'001LL * kSec);
    const std::string previous = make_dir("backup_20250101_000000", dest);
    ASSERT_EQ(make_engine().full_backup(source, previous), 9);

    // The previous copy of full.txt gets every further name the file system allows.
    const std::string names = make_dir("names", mnt);
    const std::string target = previous + "/full.txt";
    int made = 0;
    while (::link(target.c_str(), (names + "/" + std::to_string(made)).c_str()) == 0) ++made;
    ASSERT_EQ(errno, EMLINK) << "after " << made << " names";

    const std::string next = make_dir("backup_20250101_010000", dest);
    ASSERT_EQ(make_engine().full_backup(source, next, previous), 9);

    EXPECT_EQ(snapshot_tree(next), snapshot_tree(source));
    EXPECT_NE(lstat_or_throw(next + "/full.txt").st_ino, lstat_or_throw(target).st_ino) << "copied";
    for (int i = 0; i < 8; ++i) {
        const std::string name = "/free" + std::to_string(i) + ".txt";
        EXPECT_EQ(lstat_or_throw(next + name).st_ino, lstat_or_throw(previous + name).st_ino) << name << " not shared";
    }
    std::vector<std::string> share_lines;
    for (const std::string& l : logs)
        if (l.rfind("Condivisione dei file invariati non riuscita, copia dalla sorgente: ", 0) == 0) share_lines.push_back(l);
    ASSERT_EQ(share_lines.size(), 1u);
    EXPECT_NE(share_lines[0].find(next + "/full.txt"), std::string::npos) << share_lines[0];
}

}  // namespace
}  // namespace salvadex::test
