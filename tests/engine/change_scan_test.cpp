// The incremental pass's tree scan: what it records of every item, and in which order.
#include "engine/change_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan_test_platform.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex::test {
namespace {

constexpr int64_t kSec = 1'000'000'000LL;

class ChangeScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = make_temp_folder("salvadex-scan");
        top = path_to_utf8(base_ / "src");
        fs::create_directory(base_ / "src");
    }
    void TearDown() override {
        make_removable(base_);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // The full path of rel ('/' between names) below the source.
    std::string at(const std::string& rel) const { return path_to_utf8((path_from_utf8(top) / path_from_utf8(rel)).make_preferred()); }
    std::string write(const std::string& rel, const std::string& content) {
        fs::create_directories(path_from_utf8(at(rel)).parent_path());
        std::ofstream(path_from_utf8(at(rel)), std::ios::binary) << content;
        return at(rel);
    }
    std::string folder(const std::string& rel) {
        fs::create_directories(path_from_utf8(at(rel)));
        return at(rel);
    }

    // Every node by its relative path.
    static std::map<std::string, uint32_t> by_rel(const ScannedTree& t) {
        std::map<std::string, uint32_t> out;
        for (uint32_t i = 0; i < t.nodes.size(); ++i) out[t.node_rel(i)] = i;
        return out;
    }

    fs::path base_;
    std::string top;
};

TEST_F(ChangeScanTest, RecordsTypesSizesTimesAndKeptBits) {
    const std::string a = write("a.txt", "abc");
    write("sub/b.bin", std::string(1000, 'b'));
    folder("sub/deep");
    folder("empty");
    const int64_t t1 = 1'600'000'000 * kSec + 123'456'700;  // in steps of 100 ns, as Windows keeps them
    const int64_t t2 = 1'500'000'000 * kSec + 900;
    const int64_t t3 = 1'400'000'000 * kSec;
    set_mtime_ns(a, t1);
    set_mtime_ns(at("sub"), t2);
    set_mtime_ns(top, t3);
    std::string why;
    const std::optional<uint16_t> a_bits = set_distinct_bits(a, why);
    const uint16_t b_bits = new_file_bits(at("sub/b.bin"));

    const ScannedTree t = scan_tree(top, {});
    ASSERT_TRUE(t.exists);
    ASSERT_TRUE(t.root_listed);
    EXPECT_EQ(t.root_mtime_ns, t3);
    const auto n = by_rel(t);
    ASSERT_EQ(n.size(), 5u);
    const ScannedTree::Node& na = t.nodes[n.at("a.txt")];
    EXPECT_EQ(na.type, EntryType::regular);
    EXPECT_EQ(na.size, 3u);
    EXPECT_EQ(na.mtime_ns, t1);
    EXPECT_EQ(na.flags, 0);
    const ScannedTree::Node& nb = t.nodes[n.at("sub/b.bin")];
    EXPECT_EQ(nb.type, EntryType::regular);
    EXPECT_EQ(nb.size, 1000u);
    EXPECT_EQ(nb.mode, b_bits);
    const ScannedTree::Node& ns = t.nodes[n.at("sub")];
    EXPECT_EQ(ns.type, EntryType::folder);
    EXPECT_EQ(ns.mtime_ns, t2);
    ASSERT_NE(ns.sub, ScannedTree::kNone);
    EXPECT_EQ(t.folders[ns.sub].count, 2u);  // b.bin and deep
    EXPECT_EQ(t.folder_rel(ns.sub), "sub");
    const ScannedTree::Node& ne = t.nodes[n.at("empty")];
    ASSERT_NE(ne.sub, ScannedTree::kNone);
    EXPECT_EQ(t.folders[ne.sub].count, 0u);
    EXPECT_EQ(t.nodes[n.at("sub/deep")].type, EntryType::folder);
    // Relative paths take '/'; full paths the platform's separator.
    EXPECT_EQ(t.full("sub/b.bin"), at("sub/b.bin"));
    EXPECT_EQ(t.full(""), top);
    if (!a_bits) GTEST_SKIP() << "the rest checked, the kept bits not: " << why;
    EXPECT_EQ(na.mode, *a_bits);
    EXPECT_NE(*a_bits, b_bits);
}

TEST_F(ChangeScanTest, FoldersComeInPreOrderWithTheirEntriesInListingOrder) {
    for (const char* rel : {"a/a1/x.txt", "a/a2/y.txt", "a/z.txt", "b/b1/b2/w.txt", "c.txt", "d/e/f/g/h.txt"})
        write(rel, "x");
    folder("a/a1/empty");

    const ScannedTree t = scan_tree(top, {});
    ASSERT_TRUE(t.root_listed);
    // The pre-order the nodes call for: a folder, then the sub-trees of its sub-folders in the
    // order they stand in its listing.
    std::vector<uint32_t> expected;
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        const uint32_t f = stack.back();
        stack.pop_back();
        expected.push_back(f);
        const ScannedTree::Folder& r = t.folders[f];
        for (uint32_t i = r.first + r.count; i-- > r.first;)
            if (t.nodes[i].type == EntryType::folder) {
                ASSERT_NE(t.nodes[i].sub, ScannedTree::kNone) << t.node_rel(i);
                stack.push_back(t.nodes[i].sub);
            }
    }
    std::vector<uint32_t> visited(t.folders.size());
    for (uint32_t f = 0; f < visited.size(); ++f) visited[f] = f;
    EXPECT_EQ(visited, expected);
    // Each folder's entries follow the previous folder's: the nodes in index order are the walk.
    uint32_t next = 0;
    for (const ScannedTree::Folder& r : t.folders) {
        EXPECT_EQ(r.first, next);
        next = r.first + r.count;
    }
    EXPECT_EQ(next, t.nodes.size());

    std::set<std::string> rels;
    for (uint32_t i = 0; i < t.nodes.size(); ++i) rels.insert(t.node_rel(i));
    const std::set<std::string> made{"a",     "a/a1", "a/a1/x.txt", "a/a1/empty", "a/a2",     "a/a2/y.txt",
                                     "a/z.txt", "b",   "b/b1",       "b/b1/b2",    "b/b1/b2/w.txt", "c.txt",
                                     "d",     "d/e",  "d/e/f",      "d/e/f/g",    "d/e/f/g/h.txt"};
    EXPECT_EQ(rels, made);
}

TEST_F(ChangeScanTest, LinksAreTypedAndNeverEntered) {
    write("real/inside.txt", "x");
    const std::string why = make_folder_link(at("link"), at("real"));
    if (!why.empty()) GTEST_SKIP() << why;

    const ScannedTree t = scan_tree(top, {});
    const auto n = by_rel(t);
    ASSERT_EQ(n.count("link"), 1u);
    const ScannedTree::Node& link = t.nodes[n.at("link")];
    EXPECT_EQ(link.type, EntryType::symlink);
    EXPECT_EQ(link.sub, ScannedTree::kNone);
    EXPECT_EQ(link.flags, 0);
    EXPECT_EQ(n.count("link/inside.txt"), 0u);
    EXPECT_EQ(t.folders.size(), 2u);  // the start folder and real
}

TEST_F(ChangeScanTest, AFolderThatCannotBeListedIsFlaggedAndNotEntered) {
    write("open/x.txt", "x");
    write("closed/inner/y.txt", "y");
    write("z.txt", "z");
    std::string why;
    const std::optional<std::string> out = with_unlistable(at("closed"), [&] {
        const ScannedTree t = scan_tree(top, {});
        std::ostringstream o;
        o << "root_listed=" << t.root_listed << " folders=" << t.folders.size();
        for (uint32_t i = 0; i < t.nodes.size(); ++i)
            o << " " << t.node_rel(i) << ":" << int(t.nodes[i].flags) << (t.nodes[i].sub == ScannedTree::kNone ? "" : "+");
        return o.str();
    }, why);
    if (!out) GTEST_SKIP() << why;
    // closed stands in its parent, flagged, with nothing of it read; open is entered.
    EXPECT_NE(out->find("root_listed=1 folders=2"), std::string::npos) << *out;
    EXPECT_NE(out->find(" closed:" + std::to_string(ScannedTree::kUnlisted) + " "), std::string::npos) << *out;
    EXPECT_NE(out->find(" open:0+"), std::string::npos) << *out;
    EXPECT_NE(out->find(" open/x.txt:0"), std::string::npos) << *out;
    EXPECT_EQ(out->find("inner"), std::string::npos) << *out;
}

TEST_F(ChangeScanTest, BornAfterMarksWhatWasMadeAfterTheThreshold) {
    write("old.txt", "o");
    folder("old_folder");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const int64_t threshold = to_ns(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    write("new.txt", "n");
    folder("new_folder");

    struct Case {
        const char* what;
        ScanOptions options;
        std::set<std::string> born_after;
    };
    const std::vector<Case> cases{
        {"creation times not asked", {false, threshold}, {}},
        {"no threshold: everything counts as new", {true, std::nullopt}, {"old.txt", "old_folder", "new.txt", "new_folder"}},
        {"threshold between the two", {true, threshold}, {"new.txt", "new_folder"}},
        {"threshold after both", {true, threshold + 3600 * kSec}, {}},
    };
    for (const Case& c : cases) {
        const ScannedTree t = scan_tree(top, c.options);
        std::set<std::string> got;
        for (uint32_t i = 0; i < t.nodes.size(); ++i)
            if (t.nodes[i].flags & ScannedTree::kBornAfter) got.insert(t.node_rel(i));
        EXPECT_EQ(got, c.born_after) << c.what;
    }
}

TEST_F(ChangeScanTest, AMissingStartFolderIsReportedNotScanned) {
    const ScannedTree t = scan_tree(at("nope"), {});
    EXPECT_FALSE(t.exists);
    EXPECT_FALSE(t.root_listed);
    EXPECT_EQ(t.root_errno, missing_error());
    EXPECT_EQ(t.nodes.size(), 0u);
}

}  // namespace
}  // namespace salvadex::test
