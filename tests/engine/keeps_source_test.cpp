// What a completed pass keeps of the source beyond file contents: folder permission bits and
// times, holes of sparse files, paths of any length, and a backup folder that no link it holds
// can lead out of.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "engine/backup_tree.h"
#include "engine/copy_file.h"
#include "engine/engine_fixture.h"

namespace salvadex::test {
namespace {

// Builds small source trees, backs them up into one fixed folder under the destination, and
// compares what lstat and plain reads show on both sides. Permission cases first hand the whole
// tree to uid 65534 and then do the work inside run_as_nobody, because root ignores the bits under
// test. What happened there comes back as a string, and the expectations are checked on it
// afterwards. The removal case runs no pass and drives BackupTree directly.
class KeepsSourceTest : public EngineFixture {
public:
    KeepsSourceTest() {
        state.backup_running = true;
        backup = make_dir("backup_20240101_000000", dest);
    }
    std::string backup;
};

struct FolderLook {
    mode_t mode;
    int64_t mtime_ns;
    // Compares bits and time together, so one EXPECT_EQ covers both.
    bool operator==(const FolderLook&) const = default;
};

FolderLook look_at(const std::string& path) {
    const struct stat st = lstat_or_throw(path);
    // The mask drops the file type but keeps setuid, setgid and sticky, so 02750 is compared
    // whole. As lstat follows no link, a link standing in for a folder would show its own bits.
    return {st.st_mode & 07777, stat_mtime_ns(st)};
}

// Lets a failed expectation print the bits in octal; the switch back to decimal keeps the time
// readable.
std::ostream& operator<<(std::ostream& os, const FolderLook& f) {
    return os << std::oct << f.mode << std::dec << " @" << f.mtime_ns;
}

TEST_F(KeepsSourceTest, FoldersTakeTheirSourceBitsAndTimesTheRootToo) {
    write_file("private/secret.txt", "s", 10 * kSec);
    write_file("shared/setgid/x.txt", "x", 10 * kSec);
    make_dir("empty");
    // Everything inside these folders exists by now: adding an entry later would move its parent's
    // mtime away from the value set below.
    const std::vector<std::pair<std::string, mode_t>> folders = {
        {"private", 0700}, {"shared", 0775}, {"shared/setgid", 02750}, {"empty", 0511}, {"", 0750}};
    // Gives each folder its own time, from 101 s for "private" to 105 s for the root, so swapped
    // times show. The extra 123 ns catches a copy that keeps whole seconds only.
    int64_t t = 100 * kSec + 123;
    for (const auto& [rel, mode] : folders) {
        const std::string path = rel.empty() ? source : source + "/" + rel;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        set_times_ns(path, t += kSec);
    }

    make_engine().full_backup(source, backup);

    for (const auto& [rel, mode] : folders) {
        const std::string src = rel.empty() ? source : source + "/" + rel;
        const std::string dst = rel.empty() ? backup : backup + "/" + rel;
        // Filling a copy moves its mtime, so this holds only if the times are set after the
        // contents are in place.
        EXPECT_EQ(look_at(dst), look_at(src)) << "'" << rel << "'";
    }
}

TEST_F(KeepsSourceTest, ReadOnlySourceFoldersStayUpdatableWithoutRoot) {
    // As an ordinary user: a copy of a read-only folder must still take new files next time.
    write_file("ro/first.txt", "1", 10 * kSec);
    (void)std::system(("chown -R 65534:65534 '" + root + "'").c_str());
    ::chmod((source + "/ro").c_str(), 0555);

    const auto out = run_as_nobody([&] {
        std::ostringstream o;
        o << make_engine().full_backup(source, backup) << " ";
        ::chmod((source + "/ro").c_str(), 0755);
        write_file("ro/second.txt", "2", 20 * kSec);
        ::chmod((source + "/ro").c_str(), 0555);
        // Adding second.txt moved the folder's mtime to the present; a fixed value gives the last
        // expectation something to match.
        set_times_ns(source + "/ro", 30 * kSec);
        o << make_engine().full_backup(source, backup);
        // Any logged line makes the comparison below fail and appears in its message.
        for (const auto& l : logs) o << "\n" << l;
        return o.str();
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    // The first pass counts two items, the folder and first.txt.
    EXPECT_EQ(*out, "2 1");  // the second pass copies only the new file
    EXPECT_EQ(read_file(backup + "/ro/second.txt"), "2");
    EXPECT_EQ(look_at(backup + "/ro"), (FolderLook{0555, 30 * kSec}));
}

TEST_F(KeepsSourceTest, AFolderCopyWeMayNotSearchTakesItsNewBitsWithoutRoot) {
    // An empty source folder we may read but not search: its copy gets the same bits, then the
    // bits the source takes later.
    make_dir("closed");
    (void)std::system(("chown -R 65534:65534 '" + root + "'").c_str());
    ::chmod((source + "/closed").c_str(), 0600);

    const auto out = run_as_nobody([&] {
        std::ostringstream o;
        make_engine().full_backup(source, backup);
        // The octal setting stays on the stream, so the second mode is printed in octal too.
        o << std::oct << look_at(backup + "/closed").mode << " ";
        ::chmod((source + "/closed").c_str(), 0750);
        make_engine().full_backup(source, backup);
        o << look_at(backup + "/closed").mode;
        for (const auto& l : logs) o << "\n" << l;
        return o.str();
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_EQ(*out, "600 750");
}

TEST_F(KeepsSourceTest, FolderCopiesWeMayNotReadAreRemovedWithoutRoot) {
    // Copies of locked-down source folders, each holding a file, as an earlier run left them.
    const std::vector<mode_t> modes = {0000, 0100, 0300, 0600};
    // The names are the modes in decimal: 0, 64, 192 and 384. The files go in before the bits are
    // locked.
    for (const mode_t mode : modes) write_file("gone/" + std::to_string(mode) + "/f.txt", "f", -1, backup);
    (void)std::system(("chown -R 65534:65534 '" + root + "'").c_str());
    for (const mode_t mode : modes) ::chmod((backup + "/gone/" + std::to_string(mode)).c_str(), mode);

    const auto out = run_as_nobody([&] {
        // Emptying a folder takes read to list it, and write and search to unlink. Each mode lacks
        // something: 0300 cannot be listed, 0600 cannot be searched. The owner has to loosen the
        // bits first.
        BackupTree(backup).remove_tree("gone");
        return std::string(lexists_path(backup + "/gone") ? "still there" : "removed");
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_EQ(*out, "removed");
}

TEST_F(KeepsSourceTest, SparseFileStaysSparse) {
    constexpr off_t kSize = 64 << 20;  // all hole but one block at each end
    const std::string path = source + "/disk.img";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Writing at offset 67,108,860 extends the file to 64 MiB and leaves the middle unwritten.
    ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
    ::close(fd);
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    if (lstat_or_throw(path).st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system keeps no holes";

    make_engine().full_backup(source, backup);

    const struct stat copy = lstat_or_throw(backup + "/disk.img");
    EXPECT_EQ(copy.st_size, kSize);
    // A filled copy would take 64 MiB; the 4 MiB bound leaves room for large allocation units.
    EXPECT_LT(copy.st_blocks * 512, 4 << 20) << "the copy filled its holes";
    const std::string bytes = read_file(backup + "/disk.img");
    EXPECT_EQ(bytes.substr(0, 4), "head");
    EXPECT_EQ(bytes.substr(kSize - 4), "tail");
    // The first non-zero byte after "head" is the "t" of "tail", so the hole reads back as zeros.
    EXPECT_EQ(bytes.find_first_not_of('\0', 4), size_t(kSize - 4));
}

TEST_F(KeepsSourceTest, SourcePathsLongerThanPathMaxAreBackedUp) {
    std::string rel;
    while (rel.size() < 4500) rel += (rel.empty() ? "" : "/") + std::string(120, 'n');
    // Made name by name: no single call may see the whole path.
    int at = ::open(source.c_str(), O_RDONLY | O_DIRECTORY);
    // A step is 120 letters and a slash. The loop above stops at 38 names, 4597 characters, beyond
    // the 4096 of PATH_MAX on Linux.
    for (size_t from = 0; from < rel.size(); from += 121) {
        const std::string name = rel.substr(from, 120);
        ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
    }
    const int f = ::openat(at, "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(f, "deep", 4), 4);
    ::close(f);
    ::close(at);

    const long count = make_engine().full_backup(source, backup);
    // 4597 / 121 gives 37, plus one for the last name without a slash, plus the file: 39.
    EXPECT_EQ(count, long(rel.size() / 121 + 1) + 1);  // every folder and the file

    int b = ::open(backup.c_str(), O_RDONLY | O_DIRECTORY);
    // A missing folder leaves b negative and ends the walk, which the assertion after the loop
    // reports.
    for (size_t from = 0; from < rel.size() && b >= 0; from += 121) {
        const int next = ::openat(b, rel.substr(from, 120).c_str(), O_RDONLY | O_DIRECTORY);
        ::close(b);
        b = next;
    }
    ASSERT_GE(b, 0);
    // Zeroed and longer than the four bytes read, so the text is terminated.
    char buf[8] = {};
    const int copy = ::openat(b, "deep.txt", O_RDONLY);
    EXPECT_EQ(::read(copy, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf), "deep");
    ::close(copy);
    ::close(b);
}

TEST_F(KeepsSourceTest, LinkInTheBackupWhereTheSourceHasAFolderIsReplacedNeverEntered) {
    const std::string outside = make_dir("outside", root);
    write_file("docs/x.txt", "source data", 10 * kSec);
    // Same name and time as the source file but 12 bytes against 11, so a pass that followed the
    // link could not take it for unchanged and would overwrite it.
    write_file("x.txt", "outside data", 10 * kSec, outside);
    ASSERT_EQ(::symlink(outside.c_str(), (backup + "/docs").c_str()), 0);

    make_engine().full_backup(source, backup);

    // lstat sees the entry itself, so a link to a folder would fail here.
    EXPECT_TRUE(S_ISDIR(lstat_or_throw(backup + "/docs").st_mode));
    EXPECT_EQ(read_file(backup + "/docs/x.txt"), "source data");
    EXPECT_EQ(read_file(outside + "/x.txt"), "outside data");
    // Nothing was added beside x.txt either.
    EXPECT_EQ(snapshot_tree(outside).size(), 1u);
}

}  // namespace
}  // namespace salvadex::test
