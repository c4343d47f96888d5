// Acting inside a backup folder: no link the backup holds may lead anything out of it, with
// openat2 and with the name-by-name route older kernels take.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/backup_tree_posix.h"
#include "engine/copy_file.h"
#include "engine/engine_fixture.h"

namespace salvadex::test {
namespace {

class BackupTreeTest : public EngineFixture, public ::testing::WithParamInterface<bool> {
protected:
    BackupTreeTest() {
        previous_ = use_openat2(GetParam());
        backup = make_dir("backup", dest);
        outside = make_dir("outside", root);
    }
    ~BackupTreeTest() override { use_openat2(previous_); }

    std::string backup, outside;

private:
    bool previous_ = true;
};

TEST_P(BackupTreeTest, NeverOpensThroughALink) {
    make_dir("real/sub", backup);
    ASSERT_EQ(::symlink(outside.c_str(), (backup + "/link").c_str()), 0);
    make_dir("inner", outside);
    BackupTree tree(backup);

    EXPECT_TRUE(tree.open_folder("real/sub").valid());
    for (const char* rel : {"link", "link/inner", "real/../link/inner", "../outside"}) {
        errno = 0;
        EXPECT_FALSE(tree.open_folder(rel).valid()) << rel;
        EXPECT_NE(errno, 0) << rel;
    }
    EXPECT_FALSE(tree.look("link/inner").has_value());
    EXPECT_TRUE(tree.look("link").has_value());  // the link itself is there
}

TEST_P(BackupTreeTest, MakeFoldersReplacesALinkOrAFileInsteadOfEnteringIt) {
    ASSERT_EQ(::symlink(outside.c_str(), (backup + "/docs").c_str()), 0);
    write_file("plain", "x", -1, backup);
    BackupTree tree(backup);

    const UniqueFd docs = tree.make_folders("docs/deep", 0750);
    const UniqueFd plain = tree.make_folders("plain/sub");
    ASSERT_TRUE(docs.valid());
    ASSERT_TRUE(plain.valid());

    const struct stat d = lstat_or_throw(backup + "/docs");
    EXPECT_TRUE(S_ISDIR(d.st_mode));
    EXPECT_TRUE(S_ISDIR(lstat_or_throw(backup + "/plain").st_mode));
    EXPECT_TRUE(S_ISDIR(lstat_or_throw(backup + "/docs/deep").st_mode));
    EXPECT_FALSE(lexists_path(outside + "/deep"));  // nothing was made through the link
}

TEST_P(BackupTreeTest, MoveNeverLeavesTheBackup) {
    // A move "into the folder docs" where docs is a link to an outside folder.
    write_file("other/x.txt", "backup copy", -1, backup);
    write_file("x.txt", "outside data", -1, outside);
    ASSERT_EQ(::symlink(outside.c_str(), (backup + "/docs").c_str()), 0);
    BackupTree tree(backup);

    EXPECT_THROW(tree.move("other/x.txt", "docs/x.txt", false), BackupError);
    EXPECT_EQ(read_file(outside + "/x.txt"), "outside data");

    // Moving onto the link's own name replaces the link, never what it points to.
    EXPECT_EQ(tree.move("other/x.txt", "docs", false), MoveOutcome::moved);
    EXPECT_TRUE(S_ISREG(lstat_or_throw(backup + "/docs").st_mode));
    EXPECT_EQ(read_file(outside + "/x.txt"), "outside data");
}

TEST_P(BackupTreeTest, RemoveTreeRemovesLinksNotWhatTheyPointTo) {
    write_file("keep.txt", "keep", -1, outside);
    make_dir("gone/a/b", backup);
    write_file("gone/a/b/f.txt", "f", -1, backup);
    ASSERT_EQ(::symlink(outside.c_str(), (backup + "/gone/a/link").c_str()), 0);
    ::chmod((backup + "/gone/a/b").c_str(), 0500);  // read-only copy of a read-only folder
    BackupTree tree(backup);

    tree.remove_tree("gone");
    EXPECT_FALSE(lexists_path(backup + "/gone"));
    EXPECT_EQ(read_file(outside + "/keep.txt"), "keep");
    EXPECT_NO_THROW(tree.remove_tree("gone"));  // nothing there is fine
}

// Folders side by side at every level, and more of them in one folder than the process may hold
// open at once.
TEST_P(BackupTreeTest, RemoveTreeRemovesFoldersSideBySide) {
    for (const char* rel : {"gone/a/x", "gone/a/y/z", "gone/b", "gone/c/x"}) {
        make_dir(rel, backup);
        write_file(std::string(rel) + "/f.txt", "f", -1, backup);
    }
    for (int i = 0; i < 300; ++i) make_dir("gone/many/" + std::to_string(i), backup);
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    struct rlimit low = old_limit;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    BackupTree tree(backup);
    EXPECT_NO_THROW(tree.remove_tree("gone"));
    ::setrlimit(RLIMIT_NOFILE, &old_limit);
    EXPECT_FALSE(lexists_path(backup + "/gone"));
}

TEST_P(BackupTreeTest, PathsLongerThanPathMax) {
    std::string rel;
    while (rel.size() < 5000) rel += (rel.empty() ? "" : "/") + std::string(200, 'd');
    BackupTree tree(backup);
    const UniqueFd made = tree.make_folders(rel);
    ASSERT_TRUE(made.valid());
    EXPECT_TRUE(tree.open_folder(rel).valid());
    const int fd = ::openat(made.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(tree.look(rel + "/f").has_value());
    tree.remove_tree(rel.substr(0, 200));
    EXPECT_FALSE(tree.look(rel.substr(0, 200)).has_value());
}

TEST_P(BackupTreeTest, TheBackupFolderItselfMustNotBeALink) {
    ASSERT_EQ(::symlink(outside.c_str(), (dest + "/backup_link").c_str()), 0);
    EXPECT_THROW(BackupTree(dest + "/backup_link"), BackupError);
}

INSTANTIATE_TEST_SUITE_P(Routes, BackupTreeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "by_components"; });

}  // namespace
}  // namespace salvadex::test
