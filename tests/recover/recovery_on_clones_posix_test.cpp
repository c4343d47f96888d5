// Backup folders on file systems that share unchanged files by clones (btrfs, XFS) rather than
// hard links: each folder's copy is a file of its own sharing blocks, so versions are told the
// same by size, time and bytes, and a recovered file must be as independent of every backup
// folder as they are of each other. Each case skips where its file system cannot be mounted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "engine/destination_abilities.h"
#include "engine/file_system_image.h"
#include "engine/unique_fd.h"
#include "recover/recovery.h"
#include "recover/search.h"
#include "recover/versions.h"
#include "recover_fixture.h"

namespace salvadex::test {
namespace {

using namespace salvadex::recover;

class RecoveryOnClonesTest : public RecoverFixture, public ::testing::WithParamInterface<ImageKind> {
protected:
    // Writes at the start of a file as an editor saving in place would.
    static void scribble(const std::string& path) {
        const UniqueFd w(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(w) << path;
        ASSERT_EQ(::pwrite(w.get(), "XXXX", 4, 0), 4);
    }

    MountedImage image;
};

TEST_P(RecoveryOnClonesTest, VersionsGroupBySameContentSearchFindsTheDeletedFileAndARecoveredFileStandsAlone) {
    const std::string mnt = make_dir("mnt", root);
    if (const std::string why = image.mount(GetParam(), root + "/fs.img", mnt); !why.empty()) GTEST_SKIP() << why;
    dest = make_dir("dest", mnt);
    {
        const UniqueFd probe(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(probe_destination(probe.get()).share, ShareKind::clone);
    }

    // Big enough to sit in extents of its own (small files may live inside the metadata).
    std::string big(256 * 1024, '\0');
    std::mt19937 rng(3);
    for (char& c : big) c = char(rng());
    write_file("big.bin", big, 1'700'000'000LL * kSec);
    write_file("docs/edited.txt", "first words", 1'700'000'001LL * kSec);
    write_file("docs/Gone.txt", "deleted later", 1'700'000'002LL * kSec);
    const std::string first = backup_on(1, 10);
    write_file("docs/edited.txt", "second words, longer", 1'700'000'100LL * kSec);
    fs::remove(source + "/docs/Gone.txt");
    const std::string second = backup_on(8, 10);
    const auto before = backups_now();
    ASSERT_NE(lstat_or_throw(dest + "/" + first + "/big.bin").st_ino, lstat_or_throw(dest + "/" + second + "/big.bin").st_ino)
        << "shared by a clone, not a link";

    const std::vector<BackupFolder> folders = list_backup_folders(setup());
    const std::vector<ItemVersion> big_versions = find_versions(setup(), folders, "big.bin");
    ASSERT_EQ(big_versions.size(), 2u);
    EXPECT_FALSE(big_versions[0].id == big_versions[1].id);
    EXPECT_EQ(group_versions(setup(), "big.bin", big_versions).size(), 1u) << "one content, two clones";
    EXPECT_EQ(group_versions(setup(), "docs/edited.txt", find_versions(setup(), folders, "docs/edited.txt")).size(), 2u);

    SearchResults results(folders.size());
    search_backups(setup(), folders, "gone", results, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.path(0), "docs/Gone.txt");
    EXPECT_EQ(results.folders_of(0), std::vector<size_t>{1});

    // The whole older folder into a folder of the same file system, where the copy may clone too.
    const std::string chosen = make_dir("chosen", mnt);
    const RecoverReport r = recover_item(setup(), {"", first, chosen}, {});
    EXPECT_EQ(r.result, RecoverReport::Result::done) << r.message;
    EXPECT_EQ(snapshot_tree(chosen), snapshot_tree(dest + "/" + first));
    // And a deleted file into the source, on another file system.
    fs::remove(source + "/big.bin");
    EXPECT_EQ(recover_item(setup(), {"big.bin", "", ""}, {}).result, RecoverReport::Result::done);
    EXPECT_EQ(read_file(source + "/big.bin"), big);

    for (const std::string& recovered : {chosen + "/big.bin", chosen + "/docs/edited.txt", source + "/big.bin"}) {
        EXPECT_EQ(lstat_or_throw(recovered).st_nlink, 1u) << recovered;
        scribble(recovered);
    }
    EXPECT_EQ(backups_now(), before) << "changing a recovered file changed a backup folder";
    EXPECT_EQ(read_file(dest + "/" + second + "/big.bin"), big);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RecoveryOnClonesTest, ::testing::Values(kBtrfsImage, kXfsImage),
                         [](const ::testing::TestParamInfo<ImageKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex::test
