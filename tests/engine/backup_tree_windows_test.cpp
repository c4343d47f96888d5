// Acting below a backup root on Windows: through handles, never through a reparse point.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/backup_tree.h"
#include "engine/backup_tree_windows.h"
#include "engine/folder_identity_windows.h"
#include "engine/reparse_points_windows.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

using test::is_reparse_point;
using test::make_junction;
using test::make_symlink;

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BackupTreeWindows : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = test::make_temp_folder("salvadex-tree");
        root_path_ = base_ / "backup";
        outside_ = base_ / "outside";
        fs::create_directories(root_path_ / "a" / "b");
        fs::create_directories(outside_);
        write_file(root_path_ / "a" / "b" / "file.txt", "inside");
        write_file(outside_ / "secret.txt", "outside");
        root_ = open_root_folder(text(root_path_));
    }
    void TearDown() override {
        root_.reset();
        test::make_removable(base_);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    static std::string text(const fs::path& p) { return path_to_utf8(p); }

    // A link of the given kind at rel below the root leading to the outside folder; the test
    // skips, saying why, where this system cannot make one.
    enum class Link { junction, folder_symlink, file_symlink };
    void link_outside(const fs::path& link, Link kind) {
        std::string why;
        switch (kind) {
            case Link::junction: why = make_junction(link, outside_); break;
            case Link::folder_symlink: why = make_symlink(link, outside_, true); break;
            case Link::file_symlink: why = make_symlink(link, outside_ / "secret.txt", false); break;
        }
        if (!why.empty()) GTEST_SKIP() << "no reparse point can be made here (wine 8 makes none): " << why;
        // Wine 8's CreateSymbolicLinkW reports success and makes nothing.
        if (!fs::exists(fs::symlink_status(link)))
            GTEST_SKIP() << "CreateSymbolicLinkW reported success but made nothing (wine 8 makes no reparse points)";
        // The link must really lead outside, or the refusals below would prove nothing.
        ASSERT_TRUE(is_reparse_point(link)) << "made, but not reported as a reparse point";
        ASSERT_EQ(read_file(kind == Link::file_symlink ? link : link / "secret.txt"), "outside");
    }

    void expect_outside_intact() {
        EXPECT_EQ(read_file(outside_ / "secret.txt"), "outside");
    }

    fs::path base_, root_path_, outside_;
    UniqueHandle root_;
};

TEST_F(BackupTreeWindows, OpensBelowTheRootByRelativePath) {
    struct Case {
        const char* rel;
        bool folder_only;
        DWORD error;  // ERROR_SUCCESS: opens
    };
    const Case cases[] = {
        {"a/b/file.txt", false, ERROR_SUCCESS},
        {"a\\b\\file.txt", false, ERROR_SUCCESS},
        {"/a//b/file.txt/", false, ERROR_SUCCESS},
        {"A/B/FILE.TXT", false, ERROR_SUCCESS},  // letter case ignored, as Win32 does
        {"a/b", true, ERROR_SUCCESS},
        {"a/b/file.txt", true, ERROR_DIRECTORY},
        {"a/b/missing.txt", false, ERROR_FILE_NOT_FOUND},
        {"a/../a/b", true, ERROR_INVALID_NAME},
        {"a/./b", true, ERROR_INVALID_NAME},
        {"a/b/file.txt:hidden", false, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        ::SetLastError(ERROR_SUCCESS);
        const UniqueHandle h = open_beneath(root_.get(), c.rel, FILE_READ_DATA | FILE_LIST_DIRECTORY, c.folder_only);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_TRUE(h.valid()) << "error " << ::GetLastError();
        } else {
            EXPECT_FALSE(h.valid());
            EXPECT_EQ(::GetLastError(), c.error);
        }
    }
    // A missing folder in the middle stops the walk.
    EXPECT_FALSE(open_beneath(root_.get(), "a/none/file.txt", FILE_READ_DATA, false));
    // A file in the middle is no folder to go through.
    EXPECT_FALSE(open_beneath(root_.get(), "a/b/file.txt/x", FILE_READ_DATA, false));
}

// Wine (8) reports no reparse point at all, so the links below cannot be made under it; this
// decision is what every open takes on the attributes of the handle it holds.
TEST(BackupTreeWindowsRefusal, AnyReparsePointIsRefusedAndAFolderIsOneWithoutIt) {
    struct Case {
        DWORD attributes;
        bool need_folder;
        DWORD expected;
    };
    const Case cases[] = {
        {FILE_ATTRIBUTE_DIRECTORY, true, ERROR_SUCCESS},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, true, ERROR_SUCCESS},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, true, kLinkInTheWay},   // junction, folder link
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false, kLinkInTheWay},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, false, kLinkInTheWay},    // file link
        {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE, false, kLinkInTheWay},     // cloud placeholder
        {FILE_ATTRIBUTE_ARCHIVE, false, ERROR_SUCCESS},
        {FILE_ATTRIBUTE_NORMAL, true, ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(refusal_for(c.attributes, c.need_folder), c.expected);
    }
}

TEST_F(BackupTreeWindows, TheEmptyPathIsTheRootItself) {
    const UniqueHandle same = open_folder_beneath(root_.get(), "");
    ASSERT_TRUE(same);
    EXPECT_EQ(id_of_handle(same.get()), id_of_handle(root_.get()));
}

TEST_F(BackupTreeWindows, FolderIdentityTellsFoldersApartAndSpellingsTogether) {
    fs::create_directories(root_path_ / "c");
    const UniqueHandle b = open_folder_beneath(root_.get(), "a/b");
    const UniqueHandle b_upper = open_folder_beneath(root_.get(), "A\\B");
    const UniqueHandle c = open_folder_beneath(root_.get(), "c");
    const UniqueHandle a = open_folder_beneath(root_.get(), "a");
    ASSERT_TRUE(b && b_upper && c && a);
    const std::optional<FolderId> ib = id_of_handle(b.get());
    ASSERT_TRUE(ib);
    EXPECT_EQ(id_of_handle(b_upper.get()), ib);
    EXPECT_NE(id_of_handle(c.get()), ib);
    EXPECT_NE(id_of_handle(a.get()), ib);
    // A handle opened by its whole path names the same folder as one opened below the root.
    const UniqueHandle by_path = open_root_folder(text(root_path_ / "a" / "b"));
    EXPECT_EQ(id_of_handle(by_path.get()), ib);
    // The full 64-bit file index is kept: the one the system reports, not a 16-bit cut of it.
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(::GetFileInformationByHandle(b.get(), &info));
    EXPECT_EQ(ib->ino, std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
    EXPECT_EQ(ib->dev, info.dwVolumeSerialNumber);
    // Lineages built from them tell nesting.
    const Lineage line_a = lineage_below({}, *id_of_handle(a.get()));
    const Lineage line_b = lineage_below(line_a, *ib);
    EXPECT_TRUE(lies_in(line_b, line_a.front()));
    EXPECT_FALSE(lies_in(line_a, *ib));
    EXPECT_TRUE(nested(line_a, line_b));
}

class BackupTreeWindowsLinks : public BackupTreeWindows, public ::testing::WithParamInterface<int> {
protected:
    Link kind() const { return Link(GetParam()); }
};

TEST_P(BackupTreeWindowsLinks, NeverGoesThroughALink) {
    link_outside(root_path_ / "a" / "link", kind());
    if (IsSkipped()) return;
    for (const char* rel : {"a/link", "a/link/secret.txt", "A/LINK/secret.txt"}) {
        SCOPED_TRACE(rel);
        ::SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(open_beneath(root_.get(), rel, FILE_READ_DATA, false));
        const DWORD err = ::GetLastError();
        // A file link opened as a folder to go through is refused as no folder, which also holds.
        EXPECT_TRUE(err == kLinkInTheWay || (kind() == Link::file_symlink && err == ERROR_DIRECTORY)) << err;
    }
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(make_folder_at(open_folder_beneath(root_.get(), "a").get(), "link"));
    EXPECT_TRUE(::GetLastError() == kLinkInTheWay || ::GetLastError() == ERROR_DIRECTORY) << ::GetLastError();
    expect_outside_intact();
}

TEST_P(BackupTreeWindowsLinks, MakingFoldersReplacesALinkNotItsTarget) {
    link_outside(root_path_ / "a" / "link", kind());
    if (IsSkipped()) return;
    const UniqueHandle made = make_folders_beneath(root_.get(), "a/link/new", text(root_path_));
    ASSERT_TRUE(made);
    EXPECT_FALSE(is_reparse_point(root_path_ / "a" / "link"));
    EXPECT_TRUE(fs::is_directory(root_path_ / "a" / "link" / "new"));
    expect_outside_intact();
    EXPECT_FALSE(fs::exists(outside_ / "new"));
}

TEST_P(BackupTreeWindowsLinks, RemovingATreeDeletesTheLinkItself) {
    link_outside(root_path_ / "a" / "link", kind());
    if (IsSkipped()) return;
    remove_tree_at(root_.get(), "a", text(root_path_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_path_ / "a")));
    expect_outside_intact();
    EXPECT_TRUE(fs::is_directory(outside_));
}

TEST_P(BackupTreeWindowsLinks, MovingALinkMovesTheLinkItself) {
    link_outside(root_path_ / "a" / "link", kind());
    if (IsSkipped()) return;
    const UniqueHandle a = open_folder_beneath(root_.get(), "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(move_at(a.get(), "link", root_.get(), "moved", false), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(is_reparse_point(root_path_ / "moved"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_path_ / "a" / "link")));
    expect_outside_intact();
}

TEST_P(BackupTreeWindowsLinks, ARootThatIsALinkIsRefused) {
    link_outside(base_ / "linked-root", kind());
    if (IsSkipped()) return;
    try {
        open_root_folder(text(base_ / "linked-root"));
        ADD_FAILURE() << "opened";
    } catch (const BackupError& e) {
        EXPECT_TRUE(e.error_number() == int(kLinkInTheWay) || e.error_number() == ERROR_DIRECTORY) << e.what();
    }
}

// BackupTree keeps the same rule: a link is looked at and moved over as itself, never entered.
TEST_P(BackupTreeWindowsLinks, TheTreeNeverGoesThroughALink) {
    link_outside(root_path_ / "a" / "link", kind());
    if (IsSkipped()) return;
    write_file(root_path_ / "a" / "b" / "moving.txt", "moving");
    BackupTree tree(text(root_path_));
    EXPECT_FALSE(tree.open_folder("a/link").valid());
    EXPECT_FALSE(tree.look("a/link/secret.txt"));
    const std::optional<ItemStatus> link = tree.look("a/link");
    ASSERT_TRUE(link);
    EXPECT_FALSE(item_is_folder(*link));
    EXPECT_TRUE(link->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // Nothing goes into the folder the link leads to, and nothing there is removed.
    EXPECT_THROW(tree.move("a/b/moving.txt", "a/link/secret.txt", false), BackupError);
    tree.remove_tree("a/link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_path_ / "a" / "link")));
    expect_outside_intact();
}

INSTANTIATE_TEST_SUITE_P(Kinds, BackupTreeWindowsLinks, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == 0 ? "junction" : i.param == 1 ? "folder_symlink" : "file_symlink");
                         });

TEST_F(BackupTreeWindows, MakesFoldersWithTheirParentsAndReplacesAFileInTheWay) {
    write_file(root_path_ / "a" / "plain", "was a file");
    const UniqueHandle made = make_folders_beneath(root_.get(), "a/plain/x/y", text(root_path_));
    ASSERT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(root_path_ / "a" / "plain" / "x" / "y"));
    // An existing folder is taken as it is, its content kept.
    const UniqueHandle again = make_folders_beneath(root_.get(), "a/b", text(root_path_));
    ASSERT_TRUE(again);
    EXPECT_EQ(read_file(root_path_ / "a" / "b" / "file.txt"), "inside");
    EXPECT_EQ(id_of_handle(again.get()), id_of_handle(open_folder_beneath(root_.get(), "a/b").get()));
    // The handle returned is the folder made: things can be made below it.
    ASSERT_TRUE(make_folder_at(made.get(), "z"));
    EXPECT_TRUE(fs::is_directory(root_path_ / "a" / "plain" / "x" / "y" / "z"));
}

TEST_F(BackupTreeWindows, MakeFolderAtLeavesAFileAlone) {
    ::SetLastError(ERROR_SUCCESS);
    const UniqueHandle b = open_folder_beneath(root_.get(), "a/b");
    EXPECT_FALSE(make_folder_at(b.get(), "file.txt"));
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_DIRECTORY));
    EXPECT_EQ(read_file(root_path_ / "a" / "b" / "file.txt"), "inside");
}

TEST_F(BackupTreeWindows, RemovesATreeWithReadOnlyItems) {
    fs::create_directories(root_path_ / "a" / "c" / "d");
    write_file(root_path_ / "a" / "c" / "d" / "locked.txt", "x");
    write_file(root_path_ / "a" / "top.txt", "y");
    ASSERT_TRUE(::SetFileAttributesW((root_path_ / "a" / "c" / "d" / "locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW((root_path_ / "a" / "c").c_str(), FILE_ATTRIBUTE_READONLY));
    remove_tree_at(root_.get(), "a", text(root_path_));
    EXPECT_FALSE(fs::exists(root_path_ / "a"));
    EXPECT_TRUE(fs::is_directory(root_path_));
    // Nothing there is fine; a single file goes as itself.
    EXPECT_NO_THROW(remove_tree_at(root_.get(), "a", text(root_path_)));
    write_file(root_path_ / "lone.txt", "z");
    remove_tree_at(root_.get(), "lone.txt", text(root_path_));
    EXPECT_FALSE(fs::exists(root_path_ / "lone.txt"));
}

TEST_F(BackupTreeWindows, RemovalStopsAtTheSourceFolder) {
    fs::create_directories(root_path_ / "a" / "src");
    write_file(root_path_ / "a" / "src" / "precious.txt", "keep");
    const UniqueHandle source = open_folder_beneath(root_.get(), "a/src");
    const std::optional<FolderId> spare = id_of_handle(source.get());
    ASSERT_TRUE(spare);
    try {
        remove_tree_at(root_.get(), "a", text(root_path_), &*spare);
        ADD_FAILURE() << "removed";
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find("la cartella sorgente si trova qui"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(root_path_ / "a" / "src" / "precious.txt"), "keep");
}

TEST_F(BackupTreeWindows, MovesBetweenFolderHandles) {
    fs::create_directories(root_path_ / "to");
    write_file(root_path_ / "to" / "taken.txt", "old");
    const UniqueHandle from = open_folder_beneath(root_.get(), "a/b");
    const UniqueHandle to = open_folder_beneath(root_.get(), "to");
    ASSERT_TRUE(from && to);

    // A taken name stays as it is without replace; both items are kept.
    EXPECT_EQ(move_at(from.get(), "file.txt", to.get(), "taken.txt", false), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(read_file(root_path_ / "to" / "taken.txt"), "old");
    EXPECT_EQ(read_file(root_path_ / "a" / "b" / "file.txt"), "inside");

    // With replace the file takes its place.
    EXPECT_EQ(move_at(from.get(), "file.txt", to.get(), "taken.txt", true), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(read_file(root_path_ / "to" / "taken.txt"), "inside");
    EXPECT_FALSE(fs::exists(root_path_ / "a" / "b" / "file.txt"));

    // A folder moves with its content, under a new name.
    write_file(root_path_ / "a" / "b" / "kept.txt", "k");
    const UniqueHandle a = open_folder_beneath(root_.get(), "a");
    EXPECT_EQ(move_at(a.get(), "b", to.get(), "b2", false), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(read_file(root_path_ / "to" / "b2" / "kept.txt"), "k");

    // The target name is one name: no way out of the target folder through it.
    for (const char* bad : {"..", ".", "x/y", "..\\escaped", "x:stream", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(move_at(to.get(), "taken.txt", to.get(), bad, true), DWORD(ERROR_INVALID_NAME));
    }
    EXPECT_EQ(read_file(root_path_ / "to" / "taken.txt"), "inside");
    EXPECT_FALSE(fs::exists(base_ / "escaped"));
    EXPECT_EQ(move_at(to.get(), "missing.txt", a.get(), "x", false), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(BackupTreeWindows, PathsBeyondMaxPathWork) {
    std::string rel;
    for (int i = 0; i < 12; ++i) rel += (rel.empty() ? "" : "/") + std::string(40, char('a' + i));
    ASSERT_GT(text(root_path_).size() + rel.size(), size_t(MAX_PATH));
    UniqueHandle deep = make_folders_beneath(root_.get(), rel, text(root_path_));
    ASSERT_TRUE(deep);
    EXPECT_TRUE(open_folder_beneath(root_.get(), rel));
    EXPECT_TRUE(fs::is_directory(root_path_ / fs::path(rel)));
    deep.reset();  // a handle still open would keep the folder, pending deletion, until closed
    remove_tree_at(root_.get(), std::string(40, 'a'), text(root_path_));
    EXPECT_FALSE(open_folder_beneath(root_.get(), std::string(40, 'a')));
}

TEST_F(BackupTreeWindows, TheTreeTakesBackslashesToo) {
    EXPECT_EQ(parent_part("a\\b/c"), "a\\b");
    EXPECT_EQ(last_part("a/b\\c"), "c");
    BackupTree tree(text(root_path_));
    EXPECT_TRUE(tree.open_folder("a\\b").valid());
    EXPECT_EQ(tree.entry("a\\b\\file.txt").name, "file.txt");
    EXPECT_EQ(tree.full("a/b"), text(root_path_) + "\\a\\b");
    EXPECT_EQ(tree.move("a\\b\\file.txt", "a", false), MoveOutcome::moved);
    EXPECT_EQ(read_file(root_path_ / "a" / "file.txt"), "inside");
}

// A missing item or folder names the Win32 error, left in GetLastError as errno is on POSIX.
TEST_F(BackupTreeWindows, TheTreeLeavesTheWin32Error) {
    BackupTree tree(text(root_path_));
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(tree.open_folder("a/none").valid());
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(tree.entry("a/b/file.txt/x").dir, kNoFolder);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_DIRECTORY));
    try {
        tree.move("a/none.txt", "a/b", false);
        ADD_FAILURE() << "moved";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.error_number(), ERROR_FILE_NOT_FOUND);
        EXPECT_NE(std::string(e.what()).find(tree.full("a/none.txt")), std::string::npos) << e.what();
    }
}

TEST_F(BackupTreeWindows, ErrorsNameThePathInTheSystemsWords) {
    try {
        open_root_folder(text(base_ / "missing"));
        ADD_FAILURE() << "opened";
    } catch (const BackupError& e) {
        const std::string what = e.what();
        EXPECT_EQ(e.error_number(), ERROR_FILE_NOT_FOUND);
        EXPECT_NE(what.find(": '" + text(base_ / "missing") + "'"), std::string::npos) << what;
        EXPECT_GT(what.find(": '"), 0u) << what;
    }
}

}  // namespace
}  // namespace salvadex
