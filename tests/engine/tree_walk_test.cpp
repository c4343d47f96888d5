/*
 * Builds real trees under the fixture's source folder, walks them with walk_tree and compares what
 * the callback saw with what was made. The callback gets each listed folder with its sub-folders
 * and its other entries apart, while the returned WalkResult tells whether the root could be
 * listed and names the sub-folders that could not. Two tests go past a system or walk limit, one
 * with a path longer than PATH_MAX and one with more waiting levels than the walk keeps
 * descriptors for. The last test needs no tree and checks the path helpers join_path and
 * base_name.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <set>
#include <sstream>

#include "engine/engine_fixture.h"
#include "engine/tree_walk.h"

namespace salvadex::test {
namespace {

using TreeWalkTest = EngineFixture;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// EntryType grows. The question mark is reached only by a value outside the four.
std::string type_letter(EntryType t) {
    switch (t) {
        case EntryType::folder: return "d";
        case EntryType::regular: return "f";
        case EntryType::symlink: return "l";
        case EntryType::special: return "s";
    }
    return "?";
}

TEST_F(TreeWalkTest, PreOrderDepthFirstWithKindsOfEntries) {
    write_file("a/a1/deep.txt", "x");
    write_file("a/file.txt", "x");
    make_dir("b");
    write_file("top.txt", "x");
    fs::create_symlink(source + "/a", source + "/link_to_folder");
    fs::create_symlink("/nowhere/at/all", source + "/broken_link");
    ASSERT_EQ(::mkfifo((source + "/pipe").c_str(), 0644), 0);

    std::vector<std::string> visited;
    std::map<std::string, std::string> kinds;  // full path -> letter
    const WalkResult r = walk_tree(source, [&](const WalkedFolder& f) {
        visited.push_back(f.path);
        // Names in dirs are marked "d" whatever they are, so a link to a folder that the walk took
        // for a folder would show up as "d" and fail the "l" check below.
        for (const auto& d : f.dirs) kinds[join_path(f.path, d)] = "d";
        for (const auto& e : f.files) kinds[join_path(f.path, e.name)] = type_letter(e.type);
    });

    EXPECT_TRUE(r.root_listed);
    EXPECT_TRUE(r.unlisted.empty());
    // Each folder comes before its sub-folders, and a sub-tree is finished before the next sibling.
    ASSERT_EQ(visited.size(), 4u);
    EXPECT_EQ(visited[0], source);
    // Position in the visiting order; a path that was not visited gives visited.size(), which the
    // comparison of whole sets below would catch.
    const auto pos = [&](const std::string& rel) {
        return std::find(visited.begin(), visited.end(), source + "/" + rel) - visited.begin();
    };
    // With b as a sibling of a, a breadth-first walk could put b between a and a/a1. Whether a or
    // b comes first is left open, since listing order is not fixed.
    EXPECT_EQ(pos("a/a1"), pos("a") + 1);
    EXPECT_EQ((std::set<std::string>(visited.begin(), visited.end())),
              (std::set<std::string>{source, source + "/a", source + "/a/a1", source + "/b"}));

    EXPECT_EQ(kinds[source + "/link_to_folder"], "l");  // never entered
    EXPECT_EQ(kinds[source + "/broken_link"], "l");
    EXPECT_EQ(kinds[source + "/pipe"], "s");
    EXPECT_EQ(kinds[source + "/top.txt"], "f");
    EXPECT_EQ(kinds[source + "/a/a1"], "d");
}

TEST_F(TreeWalkTest, MissingRootIsReportedNotVisited) {
    bool called = false;
    const WalkResult r = walk_tree(root + "/nope", [&](const WalkedFolder&) { called = true; });
    EXPECT_FALSE(r.root_listed);
    EXPECT_EQ(r.root_error, ENOENT);
    EXPECT_FALSE(called);
}

TEST_F(TreeWalkTest, UnreadableSubFolderIsPassedOverAndNamed) {
    write_file("open/a.txt", "x");
    write_file("closed/secret.txt", "x");
    write_file("z.txt", "x");
    ::chmod(source.c_str(), 0755);
    ::chmod((source + "/open").c_str(), 0755);
    ::chmod((source + "/closed").c_str(), 0700);  // root's own: nobody cannot list it

    // The walk runs under the other account and hands its findings back as text, so the
    // expectations are checked out here on that text.
    const auto out = run_as_nobody([&] {
        std::ostringstream o;
        const WalkResult r = walk_tree(source, [&](const WalkedFolder& f) {
            o << "visit " << f.path << " dirs=" << f.dirs.size() << "\n";
        });
        for (const auto& u : r.unlisted) o << "unlisted " << u << "\n";
        o << "root_listed " << r.root_listed << "\n";
        return o.str();
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    // Both sub-folders are counted: closed still stands in its parent's dirs although it cannot be
    // listed itself.
    EXPECT_NE(out->find("visit " + source + " dirs=2\n"), std::string::npos) << *out;
    EXPECT_NE(out->find("visit " + source + "/open dirs=0\n"), std::string::npos) << *out;
    EXPECT_EQ(out->find("visit " + source + "/closed"), std::string::npos) << *out;
    EXPECT_NE(out->find("unlisted " + source + "/closed\n"), std::string::npos) << *out;
    EXPECT_NE(out->find("root_listed 1\n"), std::string::npos) << *out;
}

TEST_F(TreeWalkTest, TreeDeeperThanPathMaxIsWalkedWhole) {
    // Made and removed through descriptors; the walk opens each folder relative to its parent.
    constexpr int kDepth = 2100;  // 4200 bytes of path, beyond PATH_MAX
    // fds[i] is the folder at depth i, with fds[0] the source. All 2101 stay open until the end,
    // so the process's limit on open files must allow for them as well as for the walk.
    std::vector<int> fds{::open(source.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < kDepth; ++i) {
        // Each call passes only the one-letter name, so the kernel never sees the long path while
        // the tree is built.
        ASSERT_EQ(::mkdirat(fds.back(), "d", 0755), 0);
        fds.push_back(::openat(fds.back(), "d", O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
    }

    size_t visits = 0, longest = 0;
    const WalkResult r = walk_tree(source, [&](const WalkedFolder& f) {
        ++visits;
        longest = std::max(longest, f.path.size());
    });
    EXPECT_TRUE(r.unlisted.empty());
    EXPECT_EQ(visits, size_t(kDepth + 1));
    // Every level adds "/d", two characters, so the deepest path is 4200 longer than the source.
    EXPECT_EQ(longest, source.size() + 2 * kDepth);

    // Flattened before removal: removing folders that lie thousands of levels deep is slow.
    for (int i = kDepth - 1; i >= 1; --i)
        ::renameat(fds[size_t(i)], "d", fds[0], ("x" + std::to_string(i)).c_str());
    // The loop above moved the child of each fds[i] to the source as "x" plus i, deepest first,
    // which leaves every folder empty. These calls can therefore remove x2099 down to x1 one by
    // one; the first-level "d" stays in the source.
    for (int i = kDepth - 1; i >= 1; --i) ::unlinkat(fds[0], ("x" + std::to_string(i)).c_str(), AT_REMOVEDIR);
    for (int fd : fds) ::close(fd);
}

TEST_F(TreeWalkTest, DeepTreeWithSiblingsAtEveryLevelIsWalkedWhole) {
    // Every level keeps its folder open until its last sub-folder is opened: more levels
    // than the walk keeps descriptors for.
    constexpr int kDepth = 400;
    // 400 levels of two characters stay below PATH_MAX, so plain mkdir on whole paths is enough
    // here.
    std::string path = source;
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdir((path + "/e").c_str(), 0755), 0);
        path += "/d";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    size_t visits = 0;
    const WalkResult r = walk_tree(source, [&](const WalkedFolder&) { ++visits; });
    EXPECT_TRUE(r.unlisted.empty());
    // Each level adds an "e" and a "d", and the source itself is one more: 801 visits.
    EXPECT_EQ(visits, size_t(2 * kDepth + 1));
}

// join_path adds a separator only where one is needed, and none after an empty folder. base_name
// passes over a trailing slash, except that the root alone stays "/".
TEST(PathText, JoinAndBaseName) {
    EXPECT_EQ(join_path("/a/b", "c"), "/a/b/c");
    EXPECT_EQ(join_path("/a/b/", "c"), "/a/b/c");
    EXPECT_EQ(join_path("", "c"), "c");
    EXPECT_EQ(base_name("/d/backup_20240101_000000"), "backup_20240101_000000");
    EXPECT_EQ(base_name("/d/folder/"), "folder");
    EXPECT_EQ(base_name("plain"), "plain");
    EXPECT_EQ(base_name("/"), "/");
}

}  // namespace
}  // namespace salvadex::test
