// Walking a source tree on Windows through folder handles.
#include "engine/tree_walk_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/backup_tree_windows.h"
#include "engine/nt_open_windows.h"
#include "engine/reparse_points_windows.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

// Binary mode keeps the bytes as given, and the temporary stream is closed when the statement
// ends, so no handle to the file is left open when the walk starts.
void write_file(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

// The walk reports paths as UTF-8 text, so expected paths go through the same conversion before
// they are compared.
std::string text(const fs::path& p) { return path_to_utf8(p); }

class TreeWalkWindows : public ::testing::Test {
protected:
    void SetUp() override { base_ = test::make_temp_folder("salvadex-walk"); }
    // The error_code overload keeps a failed removal from throwing out of TearDown. The tests that
    // build through handles remove their own trees before this runs.
    void TearDown() override {
        test::make_removable(base_);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Holds copies of the folders handed to the callback, so they can be examined after the walk
    // has returned.
    struct Walked {
        WalkResult result;
        std::vector<WalkedFolder> order;  // as visited
    };
    static Walked walk(const std::string& top) {
        Walked w;
        w.result = walk_tree(top, [&](const WalkedFolder& f) { w.order.push_back(f); });
        return w;
    }
    // Starts from a folder handle the caller already holds and keeps. max_held is passed on to the
    // walk; a small value lets a shallow tree go past the limit on folders kept open.
    static Walked walk_at(HANDLE h, const std::string& top, int max_held = 256) {
        Walked w;
        w.result = walk_tree_at(
            h, top, [&](const WalkedFolder& f) { w.order.push_back(f); }, max_held);
        return w;
    }

    // The pre-order that the visited folders' own dirs lists call for, from the first one down:
    // every folder right after its parent's earlier sub-trees, sub-folders in listing order.
    static std::vector<std::string> expected_order(const std::vector<WalkedFolder>& order,
                                                   const std::vector<std::string>& unlisted) {
        // The map points into order, which must stay unchanged while it is used. order must also
        // hold at least one folder, because its first path starts the stack.
        std::map<std::string, const WalkedFolder*> by_path;
        for (const WalkedFolder& f : order) by_path[f.path] = &f;
        std::vector<std::string> out;
        std::vector<std::string> stack{order.front().path};
        while (!stack.empty()) {
            const std::string p = stack.back();
            stack.pop_back();
            const auto it = by_path.find(p);
            // A folder named in some dirs list but not visited has to be among the unlisted ones.
            // Nothing is known below it, so it adds neither itself nor children to the expected
            // order.
            if (it == by_path.end()) {
                EXPECT_NE(std::find(unlisted.begin(), unlisted.end(), p), unlisted.end())
                    << p << " neither visited nor unlisted";
                continue;
            }
            out.push_back(p);
            // Pushed in reverse because the stack gives back the last one first. With dirs a, c, d
            // the stack takes d, c, a, then a is popped and its own sub-folders go on top, so the
            // whole of a is finished before c.
            for (auto d = it->second->dirs.rbegin(); d != it->second->dirs.rend(); ++d)
                stack.push_back(p + "\\" + *d);
        }
        return out;
    }

    static std::vector<std::string> paths(const std::vector<WalkedFolder>& order) {
        std::vector<std::string> out;
        for (const WalkedFolder& f : order) out.push_back(f.path);
        return out;
    }

    // Sorted by name, since the order in which the file system lists entries is not part of what
    // the tests check.
    static std::vector<std::pair<std::string, EntryType>> sorted_files(const WalkedFolder& f) {
        std::vector<std::pair<std::string, EntryType>> out;
        for (const WalkEntry& e : f.files) out.emplace_back(e.name, e.type);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Takes its list by value, so the recorded order of the caller stays as it was.
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    fs::path base_;
};

TEST_F(TreeWalkWindows, WalksPreOrderDepthFirstWithEntryTypes) {
    const fs::path top = base_ / "src";
    fs::create_directories(top / "a" / "b");
    fs::create_directories(top / "c");
    fs::create_directories(top / "d" / "e" / "f");
    write_file(top / "z.txt", "z");
    write_file(top / "a" / "x.txt", "x");
    write_file(top / "a" / "b" / "y.txt", "y");
    write_file(top / "a" / "b" / path_from_utf8("\xc3\xa8 w.txt"), "w");  // a name outside ASCII
    write_file(top / "d" / "e" / "f" / "deep.txt", "deep");

    const Walked w = walk(text(top));
    ASSERT_TRUE(w.result.root_listed);
    EXPECT_TRUE(w.result.unlisted.empty());
    // src, a, a\b, c, d, d\e and d\e\f.
    ASSERT_EQ(w.order.size(), 7u);
    EXPECT_EQ(w.order.front().path, text(top));
    // Compared with the order the listings themselves imply, so the test holds whatever order the
    // file system returns siblings in.
    EXPECT_EQ(paths(w.order), expected_order(w.order, {}));

    std::map<std::string, const WalkedFolder*> at;
    for (const WalkedFolder& f : w.order) at[f.path] = &f;
    const std::string t = text(top);
    // Equal to the number of visits, which shows that no path was visited twice: a repeated one
    // would have collapsed into a single key.
    ASSERT_EQ(at.size(), 7u);
    EXPECT_EQ(sorted(at[t]->dirs), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(sorted_files(*at[t]),
              (std::vector<std::pair<std::string, EntryType>>{{"z.txt", EntryType::regular}}));
    EXPECT_EQ(sorted(at[t + "\\a"]->dirs), (std::vector<std::string>{"b"}));
    EXPECT_EQ(sorted_files(*at[t + "\\a\\b"]),
              (std::vector<std::pair<std::string, EntryType>>{{"y.txt", EntryType::regular},
                                                              {"\xc3\xa8 w.txt", EntryType::regular}}));
    EXPECT_TRUE(at[t + "\\c"]->dirs.empty());
    EXPECT_TRUE(at[t + "\\c"]->files.empty());
    EXPECT_EQ(sorted_files(*at[t + "\\d\\e\\f"]),
              (std::vector<std::pair<std::string, EntryType>>{{"deep.txt", EntryType::regular}}));
}

TEST_F(TreeWalkWindows, AStartPathEndingInASeparatorGetsNoSecondOne) {
    fs::create_directories(base_ / "src" / "a");
    // The trailing separator must survive in the first path and serve as the join for the second,
    // giving "src\a" and not "src\\a".
    const std::string top = text(base_ / "src") + "\\";
    const Walked w = walk(top);
    ASSERT_EQ(w.order.size(), 2u);
    EXPECT_EQ(w.order[0].path, top);
    EXPECT_EQ(w.order[1].path, top + "a");
}

TEST_F(TreeWalkWindows, AStartFolderThatCannotBeOpenedIsReported) {
    const Walked missing = walk(text(base_ / "missing"));
    EXPECT_FALSE(missing.result.root_listed);
    EXPECT_EQ(missing.result.root_error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(missing.order.empty());

    write_file(base_ / "file.txt", "not a folder");
    const Walked file = walk(text(base_ / "file.txt"));
    EXPECT_FALSE(file.result.root_listed);
    // The item exists but is no folder, and this error code tells that apart from the missing path
    // above.
    EXPECT_EQ(file.result.root_error, ERROR_DIRECTORY);
    EXPECT_TRUE(file.order.empty());
}

TEST_F(TreeWalkWindows, AFolderThatVanishesBeforeItsTurnIsUnlisted) {
    const fs::path top = base_ / "src";
    fs::create_directories(top / "keep");
    fs::create_directories(top / "gone" / "below");
    write_file(top / "gone" / "below" / "f.txt", "f");
    WalkResult result;
    std::vector<std::string> visited;
    result = walk_tree(text(top), [&](const WalkedFolder& f) {
        visited.push_back(f.path);
        // Works because the callback for a folder runs after its listing and before its
        // sub-folders are opened. The name is already in dirs, but the open that follows finds
        // nothing.
        if (f.path == text(top)) fs::remove_all(top / "gone");  // listed, not opened yet
    });
    ASSERT_TRUE(result.root_listed);
    // Only gone is named. The folder below it was never listed, so the walk does not know of it.
    EXPECT_EQ(result.unlisted, std::vector<std::string>{text(top / "gone")});
    EXPECT_EQ(sorted(visited), (std::vector<std::string>{text(top), text(top / "keep")}));
}

TEST_F(TreeWalkWindows, AFolderThatCannotBeOpenedIsUnlistedAndNotEntered) {
    const fs::path top = base_ / "src";
    fs::create_directories(top / "locked" / "inner");
    fs::create_directories(top / "open");
    // Another program holding the folder open and sharing nothing: the walk's open is refused,
    // the one way to make a folder unreadable here that also holds for an administrator.
    UniqueHandle holder(::CreateFileW((top / "locked").c_str(), FILE_LIST_DIRECTORY, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(holder) << "error " << ::GetLastError();
    // Tries the same kind of open while sharing everything, so only the holder's refusal to share
    // can make it fail. If it succeeds, the system does not enforce sharing on folders and the
    // test would have nothing to show.
    UniqueHandle second(::CreateFileW((top / "locked").c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (second) GTEST_SKIP() << "this system does not refuse a second open of a folder held without sharing";

    // holder must stay open across this call, since the refusal lasts only as long as its handle.
    const Walked w = walk(text(top));
    ASSERT_TRUE(w.result.root_listed);
    EXPECT_EQ(w.result.unlisted, std::vector<std::string>{text(top / "locked")});
    EXPECT_EQ(sorted(paths(w.order)), (std::vector<std::string>{text(top), text(top / "open")}));
    // It still stands in its parent's dirs: the caller must not take it for deleted.
    EXPECT_EQ(sorted(w.order.front().dirs), (std::vector<std::string>{"locked", "open"}));
}

TEST_F(TreeWalkWindows, PathsBeyondMaxPathAreWalked) {
    const fs::path top = base_ / "src";
    fs::create_directories(top);
    std::string rel;
    // Eight names of 40 characters, from a's to h's, with seven separators make 327 characters,
    // more than MAX_PATH (260) even before the start folder is added.
    for (int i = 0; i < 8; ++i) rel += (rel.empty() ? "" : "\\") + std::string(40, char('a' + i));
    // Folders and file are made relative to open handles, so the full path is never passed to a
    // call that limits its length.
    UniqueHandle root = open_root_folder(text(top));
    UniqueHandle deep = make_folders_beneath(root.get(), rel, text(top));
    nt::Opened file =
        nt::open_relative(deep.get(), L"end.txt", FILE_WRITE_DATA, nt::kCreate, nt::kNonDirectoryFile);
    ASSERT_TRUE(file.handle) << "error " << file.error;
    // The handles to the file and the deepest folder are closed before the walk, so it meets the
    // tree with only the start folder held.
    file.handle.reset();
    deep.reset();
    const std::string deepest = text(top) + "\\" + rel;
    ASSERT_GT(deepest.size(), size_t(MAX_PATH));

    const Walked w = walk_at(root.get(), text(top));
    ASSERT_TRUE(w.result.root_listed);
    EXPECT_TRUE(w.result.unlisted.empty());
    // The start folder and the eight nested ones. In a single chain the last visited is also the
    // deepest.
    ASSERT_EQ(w.order.size(), 9u);
    EXPECT_EQ(w.order.back().path, deepest);
    ASSERT_EQ(w.order.back().files.size(), 1u);
    EXPECT_EQ(w.order.back().files[0].name, "end.txt");
    // Closed first so that this handle does not keep src in place while it is removed. The removal
    // then goes through a handle to the parent, which copes with the long path.
    root.reset();
    remove_tree_at(open_root_folder(text(base_)).get(), "src", text(base_));
}

TEST_F(TreeWalkWindows, ADeepTreeWithSiblingsAtEveryLevelIsWalkedWhole) {
    // Every level leaves a sibling waiting, so more folders wait than the walk keeps open: the
    // ones past the limit are opened from the start folder.
    const fs::path top = base_ / "src";
    fs::create_directories(top);
    UniqueHandle root = open_root_folder(text(top));
    constexpr int kDepth = 24;
    {
        // A second handle to the start folder, so that moving down the levels closes this one and
        // leaves root open for the walk.
        UniqueHandle at = open_beneath(root.get(), "", FILE_LIST_DIRECTORY | FILE_TRAVERSE, true);
        for (int i = 0; i < kDepth; ++i) {
            ASSERT_TRUE(make_folder_at(at.get(), "s")) << "level " << i;
            UniqueHandle next = make_folder_at(at.get(), "d");
            ASSERT_TRUE(next) << "level " << i;
            // The assignment closes the parent's handle, so building the tree holds only a few
            // handles at a time however deep it gets.
            at = std::move(next);
        }
    }
    // At most 4 held, while up to 24 levels can each have a sibling waiting.
    const Walked w = walk_at(root.get(), text(top), 4);
    ASSERT_TRUE(w.result.root_listed);
    EXPECT_TRUE(w.result.unlisted.empty());
    // An "s" and a "d" on each of 24 levels plus the start folder: 49.
    EXPECT_EQ(w.order.size(), size_t(2 * kDepth + 1));
    std::string deepest = text(top);
    for (int i = 0; i < kDepth; ++i) deepest += "\\d";
    const std::vector<std::string> visited = paths(w.order);
    EXPECT_NE(std::find(visited.begin(), visited.end(), deepest), visited.end());
    // Falling back to opening from the start folder must not change the order, so the whole
    // sequence is compared and not just the count.
    EXPECT_EQ(paths(w.order), expected_order(w.order, {}));
    root.reset();
    remove_tree_at(open_root_folder(text(base_)).get(), "src", text(base_));
}

TEST_F(TreeWalkWindows, AReparsePointIsAFileOfTypeLinkAndNeverEntered) {
    const fs::path top = base_ / "src";
    const fs::path outside = base_ / "outside";
    fs::create_directories(top);
    fs::create_directories(outside / "inner");
    write_file(outside / "secret.txt", "outside");
    // make_junction returns the reason for a failure, or an empty text on success. The check after
    // it looks at the result on disk, because a reported success alone does not prove that a
    // reparse point exists.
    const std::string why = test::make_junction(top / "junction", outside);
    if (!why.empty()) GTEST_SKIP() << "no reparse point can be made here (wine 8 makes none): " << why;
    if (!test::is_reparse_point(top / "junction"))
        GTEST_SKIP() << "the junction was reported made but is no reparse point (wine 8 makes none)";

    const Walked w = walk(text(top));
    ASSERT_TRUE(w.result.root_listed);
    // Entering the junction would have added its own path and the inner folder behind it, giving 3
    // visits.
    ASSERT_EQ(w.order.size(), 1u);
    // The junction is missing from dirs and stands among the files, so a caller that goes by dirs
    // does not treat it as a folder to descend into.
    EXPECT_TRUE(w.order[0].dirs.empty());
    EXPECT_EQ(sorted_files(w.order[0]),
              (std::vector<std::pair<std::string, EntryType>>{{"junction", EntryType::symlink}}));
}

}  // namespace
}  // namespace salvadex
