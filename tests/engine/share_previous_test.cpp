// A new backup folder takes its unchanged files from the previous one, each file system the best
// way it has: a clone where blocks can be shared, a hard link where not, a copy from the source
// where neither. Runs on real file systems in image files; each case skips where its file system
// cannot be made or mounted here.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/bind_mount.h"
#include "engine/destination_abilities.h"
#include "engine/engine_fixture.h"
#include "engine/file_system_image.h"
#include "engine/unique_fd.h"

namespace salvadex::test {
namespace {

struct FileSystemCase {
    ImageKind kind;
    ShareKind expected;
};

std::ostream& operator<<(std::ostream& os, const FileSystemCase& c) { return os << c.kind.name; }

const char* kind_name(ShareKind k) {
    return k == ShareKind::clone ? "clone" : k == ShareKind::hard_link ? "hard link" : "copy";
}

// The physical place of the file's first extent on its device; -1 where it cannot be told.
int64_t first_extent(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    alignas(struct fiemap) char buffer[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    map->fm_length = ~0ULL;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents < 1) return -1;
    return int64_t(map->fm_extents[0].fe_physical);
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = char(rng());
    return out;
}

// Type and content of every item: what a backup folder must hold of the source on any file
// system, whatever bits and time precision it keeps.
std::map<std::string, std::pair<char, std::string>> contents(const std::string& folder) {
    std::map<std::string, std::pair<char, std::string>> out;
    for (const auto& [rel, info] : snapshot_tree(folder)) out[rel] = {info.type, info.content};
    return out;
}

class SharePreviousTest : public EngineFixture, public ::testing::WithParamInterface<FileSystemCase> {
protected:
    // One whole run at the fixture's clock; its report.
    std::pair<bool, std::string> run() {
        state.backup_running = true;
        const size_t before = reports.size();
        make_engine().run_backup(source, dest);
        EXPECT_EQ(reports.size(), before + 1);
        return reports.empty() ? std::pair{false, std::string()} : reports.back();
    }

    std::string only_folder_but(const std::string& other) {
        std::string found;
        for (const auto& e : fs::directory_iterator(dest))
            if (e.is_directory() && e.path().string() != other && e.path().filename() != ".salvadex")
                found = e.path().string();
        return found;
    }

    MountedImage image;
};

TEST_P(SharePreviousTest, UnchangedFilesAreSharedTheBestWayTheFileSystemHas) {
    const FileSystemCase& fsc = GetParam();
    const std::string mnt = make_dir("mnt", root);
    if (const std::string why = image.mount(fsc.kind, root + "/fs.img", mnt); !why.empty()) GTEST_SKIP() << why;
    dest = make_dir("dest", mnt);

    {
        const UniqueFd probe(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const ShareKind got = probe_destination(probe.get()).share;
        RecordProperty("sharing", kind_name(got));
        EXPECT_EQ(got, fsc.expected) << "learnt: " << kind_name(got);
        EXPECT_TRUE(snapshot_tree(dest).empty()) << "the probe leaves nothing behind";
    }

    // Big enough to sit in extents of its own (small files may live inside the metadata).
    const std::string big = random_bytes(256 * 1024, 1);
    write_file("big.bin", big, 1'700'000'000LL * kSec);
    write_file("docs/note.txt", "unchanged", 1'700'000'001LL * kSec);
    write_file("docs/empty.txt", "", 1'700'000'002LL * kSec);
    write_file("docs/edited.txt", "first words", 1'700'000'003LL * kSec);
    ::chmod((source + "/docs/note.txt").c_str(), 0640);

    set_clock(2025, 3, 1, 10, 0, 0);
    ASSERT_TRUE(run().first) << (logs.empty() ? "" : logs.back());
    const std::string first = only_folder_but("");
    ASSERT_FALSE(first.empty());
    const auto source_then = contents(source);
    ASSERT_EQ(contents(first), source_then);
    const TreeSnapshot first_then = snapshot_tree(first);

    write_file("docs/edited.txt", "second words, longer", 1'700'000'100LL * kSec);
    config->set("force_new_backup_folder", true);
    set_clock(2025, 3, 1, 11, 0, 0);
    const auto [ok, text] = run();
    ASSERT_TRUE(ok) << text;
    EXPECT_NE(text.find(" 5 elementi copiati"), std::string::npos) << "shared files count as copied: " << text;
    const std::string second = only_folder_but(first);
    ASSERT_FALSE(second.empty());

    EXPECT_EQ(contents(second), contents(source));
    EXPECT_EQ(snapshot_tree(first), first_then) << "the older folder changed";
    EXPECT_EQ(contents(first), source_then);

    const struct stat old_big = lstat_or_throw(first + "/big.bin"), new_big = lstat_or_throw(second + "/big.bin");
    const struct stat old_note = lstat_or_throw(first + "/docs/note.txt");
    const struct stat new_note = lstat_or_throw(second + "/docs/note.txt");
    const struct stat old_edit = lstat_or_throw(first + "/docs/edited.txt");
    const struct stat new_edit = lstat_or_throw(second + "/docs/edited.txt");
    EXPECT_NE(old_edit.st_ino, new_edit.st_ino) << "the changed file is a fresh copy";
    if (fsc.expected != ShareKind::copy) EXPECT_EQ(new_big.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_NE(lstat_or_throw(second + "/docs").st_ino, lstat_or_throw(first + "/docs").st_ino);

    switch (fsc.expected) {
    case ShareKind::hard_link:
        EXPECT_EQ(old_big.st_ino, new_big.st_ino) << "not linked";
        EXPECT_EQ(old_note.st_ino, new_note.st_ino) << "not linked";
        EXPECT_EQ(new_big.st_nlink, 2u);
        break;
    case ShareKind::clone: {
        EXPECT_NE(old_big.st_ino, new_big.st_ino) << "a clone is a file of its own";
        const int64_t at = first_extent(first + "/big.bin");
        ASSERT_GT(at, 0);
        EXPECT_EQ(first_extent(second + "/big.bin"), at) << "the blocks are not shared";
        EXPECT_EQ(new_note.st_mode & 07777, 0640);
        // Independent: writing into the new one leaves the older one as it was.
        {
            const UniqueFd w(::open((second + "/big.bin").c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(w);
            ASSERT_EQ(::pwrite(w.get(), "XXXX", 4, 0), 4);
        }
        EXPECT_EQ(read_file(first + "/big.bin"), big);
        break;
    }
    case ShareKind::copy:
        EXPECT_NE(old_big.st_ino, new_big.st_ino);
        EXPECT_NE(old_note.st_ino, new_note.st_ino);
        break;
    }
    for (const std::string& l : logs) EXPECT_EQ(l.find("Condivisione"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, SharePreviousTest,
    ::testing::Values(
        FileSystemCase{kExt4Image, ShareKind::hard_link}, FileSystemCase{kBtrfsImage, ShareKind::clone},
        FileSystemCase{kXfsImage, ShareKind::clone},
        FileSystemCase{{"ntfs_3g", "truncate -s 32M $IMG && mkntfs -F -Q -f $IMG", "ntfs-3g $IMG $MNT"},
                       ShareKind::hard_link},
        FileSystemCase{kExfatFuseImage, ShareKind::copy},
        FileSystemCase{{"fat_fusefat", "truncate -s 32M $IMG && mkfs.vfat $IMG", "fusefat -o rw+ $IMG $MNT"},
                       ShareKind::copy}),
    [](const ::testing::TestParamInfo<FileSystemCase>& info) { return std::string(info.param.kind.name); });

// A previous folder on another mount cannot lend a hard link: every file is copied from the
// source, the run still succeeds, and the log says why once, not once per file.
TEST_F(EngineFixture, RefusedShareFallsBackToACopyWithOneLogLine) {
    state.backup_running = true;
    for (int i = 0; i < 5; ++i) write_file("f" + std::to_string(i) + ".txt", "file " + std::to_string(i), kSec * (1'700'000'000LL + i));
    const std::string previous = make_dir("backup_20250101_000000", dest);
    ASSERT_EQ(make_engine().full_backup(source, previous), 5);
    const TreeSnapshot previous_then = snapshot_tree(previous);

    // The same folder seen through a second mount: linkat refuses to cross it (EXDEV).
    const BindMount other(previous, root + "/elsewhere");
    if (!other.ok) GTEST_SKIP() << "cannot bind mount here";
    const std::string next = make_dir("backup_20250101_010000", dest);
    ASSERT_EQ(make_engine().full_backup(source, next, other.target), 5);

    EXPECT_EQ(snapshot_tree(next), snapshot_tree(source));
    EXPECT_EQ(snapshot_tree(previous), previous_then);
    for (int i = 0; i < 5; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".txt";
        EXPECT_NE(lstat_or_throw(next + name).st_ino, lstat_or_throw(previous + name).st_ino);
    }
    int lines = 0;
    for (const std::string& l : logs)
        if (l.rfind("Condivisione dei file invariati non riuscita, copia dalla sorgente: ", 0) == 0) ++lines;
    EXPECT_EQ(lines, 1);
}

// On the same file system the same call links: the previous folder is taken as given, and a file
// whose copy there differs from the source is copied afresh.
TEST_F(EngineFixture, OnlyFilesThatPassTheQuickCheckAreShared) {
    state.backup_running = true;
    write_file("same.txt", "same", 1'700'000'000LL * kSec);
    write_file("later.txt", "older", 1'700'000'001LL * kSec);
    write_file("bits.txt", "bits", 1'700'000'002LL * kSec);
    const std::string previous = make_dir("backup_20250101_000000", dest);
    ASSERT_EQ(make_engine().full_backup(source, previous), 3);
    write_file("later.txt", "newer", 1'700'000'009LL * kSec);  // same size, later time
    ::chmod((source + "/bits.txt").c_str(), 0600);              // only the bits differ
    const TreeSnapshot previous_then = snapshot_tree(previous);

    const std::string next = make_dir("backup_20250101_010000", dest);
    ASSERT_EQ(make_engine().full_backup(source, next, previous), 3);
    EXPECT_EQ(snapshot_tree(next), snapshot_tree(source));
    EXPECT_EQ(snapshot_tree(previous), previous_then);
    EXPECT_EQ(lstat_or_throw(next + "/same.txt").st_ino, lstat_or_throw(previous + "/same.txt").st_ino);
    EXPECT_NE(lstat_or_throw(next + "/later.txt").st_ino, lstat_or_throw(previous + "/later.txt").st_ino);
    EXPECT_NE(lstat_or_throw(next + "/bits.txt").st_ino, lstat_or_throw(previous + "/bits.txt").st_ino);
    EXPECT_TRUE(logs.empty() || logs.back().find("Condivisione") == std::string::npos);
}

}  // namespace
}  // namespace salvadex::test
