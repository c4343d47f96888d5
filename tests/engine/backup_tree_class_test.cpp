// Acting inside a backup folder through BackupTree, the same on every platform: opening, making,
// looking, moving and removing relative to the root. Links are each platform's own matter
// (backup_tree_posix_test.cpp, backup_tree_windows_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/backup_error.h"
#include "engine/backup_tree.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

// Binary mode keeps line ends as given on every platform, so the sizes and contents compared later
// are exact.
void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A missing file reads as empty text, so callers expecting some content still fail as they should.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives a test a fresh root with a/b/file.txt in it. The root lies one level below base_, so that
// a test can see whether anything escaped upwards.
class BackupTreeClass : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = test::make_temp_folder("salvadex-tree-class");
        root_ = base_ / "backup";
        fs::create_directories(root_ / "a" / "b");
        write_file(root_ / "a" / "b" / "file.txt", "inside");
        tree_.emplace(text(root_));
    }
    // The tree goes first, so that nothing it may hold open stands in the way of the removal.
    // remove_all gets an error code because a failed clean-up should not turn into an exception.
    void TearDown() override {
        tree_.reset();
        test::make_removable(base_);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    static std::string text(const fs::path& p) { return path_to_utf8(p); }
    BackupTree& tree() { return *tree_; }

    fs::path base_, root_;
    // Optional because the tree can only be opened once SetUp has made its root.
    std::optional<BackupTree> tree_;
};

TEST_F(BackupTreeClass, OpensOnlyRealFoldersBelowTheRoot) {
    EXPECT_TRUE(tree().open_folder("").valid());
    EXPECT_TRUE(tree().open_folder("a").valid());
    EXPECT_TRUE(tree().open_folder("a/b").valid());
    EXPECT_TRUE(tree().open_folder("a//b/").valid());  // doubled and outer separators are no names
    // Refused are a file as the last part, a missing part at the end or in the middle, a file used
    // as a folder, and "..", even where "../backup" would lead straight back to the root.
    for (const char* rel : {"a/b/file.txt", "missing", "a/missing/b", "a/b/file.txt/x", "..", "../backup"}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(tree().open_folder(rel).valid());
    }
}

TEST_F(BackupTreeClass, TheRootMustBeAFolder) {
    // An unusable root throws from the constructor, whereas a bad path below a good root gives an
    // invalid folder.
    EXPECT_THROW(BackupTree(text(base_ / "missing")), BackupError);
    EXPECT_THROW(BackupTree(text(root_ / "a" / "b" / "file.txt")), BackupError);
}

TEST_F(BackupTreeClass, EntryGivesTheHoldingFolderAndTheLastName) {
    const BackupTree::Entry top = tree().entry("top.txt");
    // For a name directly below the root, dir is the tree's own folder and owned stays empty, so
    // the entry has nothing of its own to close.
    EXPECT_EQ(top.dir, tree().folder());
    EXPECT_FALSE(top.owned.valid());
    EXPECT_EQ(top.name, "top.txt");

    const BackupTree::Entry deep = tree().entry("a/b/file.txt");
    ASSERT_NE(deep.dir, kNoFolder);
    // Deeper down, owned holds the opened folder and dir is the same one seen through it, so the
    // entry has to live as long as dir is in use.
    EXPECT_EQ(deep.dir, deep.owned.get());
    EXPECT_EQ(deep.name, "file.txt");
    // The folder given is a/b: removing through it removes a/b's entry.
    remove_tree_at(deep.dir, deep.name, tree().full("a/b"));
    EXPECT_FALSE(fs::exists(root_ / "a" / "b" / "file.txt"));

    // A holding folder that is missing, or is really a file, gives kNoFolder and no exception, so
    // callers have to check dir before using it.
    EXPECT_EQ(tree().entry("missing/x").dir, kNoFolder);
    write_file(root_ / "plain", "x");
    EXPECT_EQ(tree().entry("plain/x").dir, kNoFolder);
}

TEST_F(BackupTreeClass, LookTellsWhatIsThere) {
    write_file(root_ / "a" / "sized.bin", std::string(1234, 'z'));
    // Whole seconds, which every file system keeps.
    const auto when = std::chrono::sys_days(std::chrono::year(2021) / 3 / 4) + std::chrono::hours(5);
    // The file clock may count from another epoch than the system clock, so the time is converted
    // on writing; item_mtime_ns is then compared with nanoseconds since 1970.
    fs::last_write_time(root_ / "a" / "sized.bin", fs::file_time_type::clock::from_sys(std::chrono::sys_time<fs::file_time_type::duration>(when)));

    const std::optional<ItemStatus> file = tree().look("a/sized.bin");
    ASSERT_TRUE(file);
    EXPECT_FALSE(item_is_folder(*file));
    EXPECT_EQ(item_size(*file), 1234u);
    EXPECT_EQ(item_mtime_ns(*file),
              std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());

    const std::optional<ItemStatus> folder = tree().look("a/b");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(item_is_folder(*folder));
    // Each item has its own identity, the same however it is looked at.
    EXPECT_EQ(item_id(*folder), item_id(*tree().look("a/b")));
    EXPECT_NE(item_id(*folder), item_id(*tree().look("a")));

    // Nothing found is an empty result, not an error, and that holds for a path through a file and
    // for one with ".." as well.
    for (const char* rel : {"missing", "a/missing", "a/b/file.txt/x", "../backup"}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(tree().look(rel));
    }
}

TEST_F(BackupTreeClass, MakeFoldersMakesParentsKeepsWhatIsThereAndReplacesAFile) {
    write_file(root_ / "plain", "was a file");
    // The file plain stands where a parent folder is needed, so it gives way to a folder before x
    // and y are made in it.
    UniqueFolder made = tree().make_folders("plain/x/y", 0750);
    ASSERT_TRUE(made.valid());
    EXPECT_TRUE(fs::is_directory(root_ / "plain" / "x" / "y"));
    // The folder returned is the one made: an entry removed through it goes from there.
    write_file(root_ / "plain" / "x" / "y" / "f.txt", "f");
    remove_tree_at(made.get(), "f.txt", tree().full("plain/x/y"));
    EXPECT_FALSE(fs::exists(root_ / "plain" / "x" / "y" / "f.txt"));

    // An existing folder is taken as it is, its content kept.
    EXPECT_TRUE(tree().make_folders("a/b").valid());
    EXPECT_EQ(read_file(root_ / "a" / "b" / "file.txt"), "inside");
    EXPECT_TRUE(tree().make_folders("").valid());
    // Unlike open_folder, which gives an invalid folder for "..", this one throws. Both places
    // where the name could have landed are checked, beside a and beside the root.
    EXPECT_THROW(tree().make_folders("a/../escaped"), BackupError);
    EXPECT_FALSE(fs::exists(root_ / "escaped"));
    EXPECT_FALSE(fs::exists(base_ / "escaped"));
}

// Each move starts from: f.txt ("f"), g.txt ("g"), folder dir holding taken.txt ("t").
struct MoveCase {
    const char* what;
    const char* from;
    const char* to;
    // Protects an existing file at the target. Moving into an existing folder is still allowed, as
    // the last case of the table shows.
    bool no_replace;
    MoveOutcome outcome;
    std::vector<std::pair<const char*, const char*>> after;  // file and content; nullptr: gone
    bool read_only_g = false;  // g.txt made read-only first
};

TEST_F(BackupTreeClass, MoveFollowsItsRule) {
    // An existing folder as target means into it under the old name, so f.txt moved to dir becomes
    // dir/f.txt; another target is the new name itself. A name already taken inside that folder is
    // never replaced, even with no_replace off.
    const std::vector<MoveCase> cases = {
        {"into a folder under its own name", "f.txt", "dir", false, MoveOutcome::moved,
         {{"dir/f.txt", "f"}, {"f.txt", nullptr}}},
        {"to a new name", "f.txt", "dir/new.txt", false, MoveOutcome::moved, {{"dir/new.txt", "f"}, {"f.txt", nullptr}}},
        {"over a file", "f.txt", "g.txt", false, MoveOutcome::moved, {{"g.txt", "f"}, {"f.txt", nullptr}}},
        {"over a file, no_replace", "f.txt", "g.txt", true, MoveOutcome::target_exists, {{"g.txt", "g"}, {"f.txt", "f"}}},
        {"over a read-only file", "f.txt", "g.txt", false, MoveOutcome::moved, {{"g.txt", "f"}, {"f.txt", nullptr}}, true},
        {"into a folder whose name is taken", "taken.txt", "dir", false, MoveOutcome::target_exists,
         {{"taken.txt", "x"}, {"dir/taken.txt", "t"}}},
        {"a folder with its content", "dir", "renamed", false, MoveOutcome::moved,
         {{"renamed/taken.txt", "t"}, {"dir/taken.txt", nullptr}}},
        {"a folder into a folder", "dir", "sub", true, MoveOutcome::moved, {{"sub/dir/taken.txt", "t"}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const MoveCase& c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, because a move changes the files the next case would
        // start from.
        const fs::path here = base_ / ("moves" + std::to_string(i));
        write_file(here / "f.txt", "f");
        write_file(here / "g.txt", "g");
        write_file(here / "taken.txt", "x");
        write_file(here / "dir" / "taken.txt", "t");
        fs::create_directories(here / "sub");
        if (c.read_only_g) {
            fs::permissions(here / "g.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
            // Confirms that the write permission is really gone; otherwise the case would be no
            // different from the plain move over a file.
            ASSERT_EQ(fs::status(here / "g.txt").permissions() & fs::perms::owner_write, fs::perms::none);
        }
        BackupTree tree(text(here));
        EXPECT_EQ(tree.move(c.from, c.to, c.no_replace), c.outcome);
        for (const auto& [rel, content] : c.after) {
            SCOPED_TRACE(rel);
            if (content) EXPECT_EQ(read_file(here / fs::path(rel)), content);
            else EXPECT_FALSE(fs::exists(here / fs::path(rel)));
        }
    }
}

TEST_F(BackupTreeClass, MoveFailsLoudlyWhenSourceOrTargetFolderIsMissing) {
    // The target folder a exists here and the source file exists in the next line, so each call
    // fails for one reason alone.
    EXPECT_THROW(tree().move("missing.txt", "a", false), BackupError);
    EXPECT_THROW(tree().move("a/b/file.txt", "none/file.txt", false), BackupError);
    EXPECT_EQ(read_file(root_ / "a" / "b" / "file.txt"), "inside");
}

TEST_F(BackupTreeClass, RemoveTreeRemovesEverythingBelowAndNothingBeside) {
    // Covers files at several depths, a folder with only subfolders and files below it, and a
    // neighbour that must survive; the empty folder is added afterwards.
    for (const char* rel : {"gone/x/f.txt", "gone/x/y/z/f.txt", "gone/w/f.txt", "gone/top.txt", "kept/f.txt"})
        write_file(root_ / fs::path(rel), "f");
    fs::create_directories(root_ / "gone" / "empty");
    tree().remove_tree("gone");
    EXPECT_FALSE(fs::exists(root_ / "gone"));
    EXPECT_EQ(read_file(root_ / "kept" / "f.txt"), "f");
    EXPECT_NO_THROW(tree().remove_tree("gone"));  // nothing there is fine
    EXPECT_NO_THROW(tree().remove_tree("gone/deeper"));
    tree().remove_tree("kept/f.txt");  // a file goes as itself
    EXPECT_FALSE(fs::exists(root_ / "kept" / "f.txt"));
    EXPECT_TRUE(fs::is_directory(root_ / "kept"));
}

TEST_F(BackupTreeClass, RemovalStopsAtTheSourceFolder) {
    write_file(root_ / "a" / "src" / "precious.txt", "keep");
    const std::optional<ItemStatus> source = tree().look("a/src");
    ASSERT_TRUE(source);
    // The folder to spare is known by its identity, not its path, so it is recognised however the
    // removal reaches it.
    const FolderId spare = item_id(*source);
    try {
        // The removal starts two levels above precious.txt and has to end with an exception as
        // soon as it meets the spared folder below a.
        remove_tree_at(tree().folder(), "a", tree().path(), &spare);
        ADD_FAILURE() << "removed";
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find("la cartella sorgente si trova qui"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(root_ / "a" / "src" / "precious.txt"), "keep");
}

// Longer than any whole path the system takes in one call (PATH_MAX, MAX_PATH).
TEST_F(BackupTreeClass, PathsOfAnyLength) {
    size_t length = 5000;
    if (test::under_wine()) {
        // Wine keeps every item as a host file and acts on it by its whole host path, so it is
        // held to the host's PATH_MAX (4096 bytes, its own prefix included); Windows is not.
        length = 1500;
        std::cout << "[   NOTE   ] PathsOfAnyLength: " << length
                  << " characters under wine (its host's PATH_MAX), 5000 on Windows\n";
    }
    // Names of 200 characters, joined by "/" until the length is reached: 25 of them give 25 * 201
    // - 1 = 5024 characters. Each name is short enough for usual file systems; only the whole path
    // is too long.
    std::string rel;
    while (rel.size() < length) rel += (rel.empty() ? "" : "/") + std::string(200, char('a' + rel.size() / 201 % 26));
    UniqueFolder made = tree().make_folders(rel);
    ASSERT_TRUE(made.valid());
    // Lets go of the test's own hold on the deepest folder, which is moved further down.
    made.reset();
    EXPECT_TRUE(tree().open_folder(rel).valid());
    const std::optional<ItemStatus> deep = tree().look(rel);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(item_is_folder(*deep));
    // Brings the deepest folder up to the root. Its letter differs from that of the first name, so
    // the target is free.
    EXPECT_EQ(tree().move(rel, std::string(last_part(rel)), false), MoveOutcome::moved);
    EXPECT_TRUE(tree().open_folder(last_part(rel)).valid());
    // The first 200 characters are the topmost name, so this removes the whole remaining chain in
    // one go.
    tree().remove_tree(rel.substr(0, 200));
    EXPECT_FALSE(tree().look(rel.substr(0, 200)));
}

TEST_F(BackupTreeClass, FullPathsAreForMessages) {
    // Relative paths use "/" throughout, while full() writes the platform's own separator, a
    // backslash on Windows.
    const std::string sep(1, char(fs::path::preferred_separator));
    EXPECT_EQ(tree().full(""), tree().path());
    EXPECT_EQ(tree().full("a/b/file.txt"), tree().path() + sep + "a" + sep + "b" + sep + "file.txt");
}

TEST(BackupTreeParts, ParentAndLastPart) {
    struct Case {
        const char* rel;
        const char* parent;
        const char* last;
    };
    // A single name has an empty parent, which stands for the root, and an empty path gives two
    // empty parts.
    for (const Case& c : {Case{"a/b/c", "a/b", "c"}, Case{"c", "", "c"}, Case{"a/c", "a", "c"}, Case{"", "", ""}}) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(parent_part(c.rel), c.parent);
        EXPECT_EQ(last_part(c.rel), c.last);
    }
}

}  // namespace
}  // namespace salvadex
