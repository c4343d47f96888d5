// The full pass's source scan and the small system pieces the passes share.
#include "engine/pass_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/backup_error.h"
#include "engine/backup_tree.h"
#include "engine/scan_test_platform.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex::test {
namespace {

// Builds a small source tree in a temporary folder for each test and runs the scan, listing,
// deletion and existence helpers over real files. Tests create files with write(), open the root
// with open_source_root() and hand that handle to scan_source(), which fills a SourceScan that
// find_deletions() can then compare with a backup. listing() flattens the scan into strings, which
// the tests sort or search because the order of siblings is the file system's own.
class PassSupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = make_temp_folder("salvadex-pass");
        top = path_to_utf8(base_ / "src");
        fs::create_directory(base_ / "src");
    }
    void TearDown() override {
        make_removable(base_);
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Tests write "a/b" on every platform; make_preferred() turns this into the native separator.
    // Slashes in a scan's relative paths are therefore the scan's own work, not an echo of the
    // input.
    std::string at(const std::string& rel) const { return path_to_utf8((path_from_utf8(top) / path_from_utf8(rel)).make_preferred()); }
    void write(const std::string& rel) {
        fs::create_directories(path_from_utf8(at(rel)).parent_path());
        // The content is the relative path itself. The temporary stream closes at the end of the
        // statement, so the file is complete on return.
        std::ofstream(path_from_utf8(at(rel)), std::ios::binary) << rel;
    }

    // "rel:type[:flags]" of every item, walk order.
    static std::vector<std::string> listing(const SourceScan& s) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < s.items.size(); ++i) {
            std::ostringstream line;
            line << s.rel(i) << (s.items[i].type == EntryType::folder ? ":d" : ":f");
            // Flags are printed only when set, so an expected "a/b:d" also checks that no flag is
            // on.
            if (s.items[i].flags) line << ":" << int(s.items[i].flags);
            out.push_back(line.str());
        }
        return out;
    }

    fs::path base_;
    std::string top;
};

TEST_F(PassSupportTest, ScanSourceListsEveryItemWithSlashedRelativePaths) {
    write("a/b/c.txt");
    write("a/d.txt");
    write("e.txt");
    fs::create_directories(path_from_utf8(at("f/g")));

    const UniqueFolder root = open_source_root(top);
    SourceScan scan;
    scan_source(root.get(), top, scan);
    std::vector<std::string> got = listing(scan);
    std::sort(got.begin(), got.end());
    // Sorting is by byte, and '/' comes before ':', so "a/b/c.txt:f" precedes "a/b:d" here
    // although the walk meets the folder first.
    EXPECT_EQ(got, (std::vector<std::string>{"a/b/c.txt:f", "a/b:d", "a/d.txt:f", "a:d", "e.txt:f", "f/g:d", "f:d"}));
    EXPECT_TRUE(scan.unlisted_rel.empty());
    // Every item is found again by parent and name.
    const uint32_t a = scan.find(SourceScan::kRoot, "a");
    // find() answers kRoot for "not found". Without this check a miss would go on as a valid
    // parent and the next lookup would search the top level.
    ASSERT_NE(a, SourceScan::kRoot);
    const uint32_t b = scan.find(a, "b");
    ASSERT_NE(b, SourceScan::kRoot);
    EXPECT_EQ(scan.rel(scan.find(b, "c.txt")), "a/b/c.txt");
    // c.txt lies in a/b, so looking under a must miss: find() matches direct children only.
    EXPECT_EQ(scan.find(a, "c.txt"), SourceScan::kRoot);
    // Pre-order: a folder comes before what it holds.
    for (uint32_t i = 0; i < scan.items.size(); ++i) {
        if (scan.items[i].parent != SourceScan::kRoot) {
            EXPECT_LT(scan.items[i].parent, i) << scan.rel(i);
        }
    }
}

TEST_F(PassSupportTest, FindDeletionsNamesWhatTheSourceNoLongerHasWithSlashedPaths) {
    write("a/b/kept.txt");
    write("a/kept.txt");
    const std::string backup = path_to_utf8(base_ / "backup");
    const auto put = [&](const std::string& rel) {
        const fs::path p = (path_from_utf8(backup) / path_from_utf8(rel)).make_preferred();
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << rel;
    };
    put("a/b/kept.txt");
    put("a/kept.txt");
    put("a/b/gone.txt");
    put("gone/inside.txt");
    put("a/b/c/gone_too.txt");
    fs::create_directories(path_from_utf8(backup) / "a" / "now_a_folder");
    write("a/now_a_folder");  // a file in the source where the backup has a folder

    const UniqueFolder root = open_source_root(top);
    SourceScan scan;
    scan_source(root.get(), top, scan);
    const BackupTree tree(backup);
    // Besides returning the two lists, this call marks the scan: the backup_root_empty and
    // kInBackup checks below read what it left there.
    auto [files, folders] = find_deletions(scan, tree);
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    // Files inside a vanished folder are named as well as the folder: gone/inside.txt here and
    // gone among the folders.
    EXPECT_EQ(files, (std::vector<std::string>{"a/b/c/gone_too.txt", "a/b/gone.txt", "gone/inside.txt"}));
    // a/now_a_folder is listed although the source has that name, because there it is a file: a
    // match needs the same kind, not just the same path.
    EXPECT_EQ(folders, (std::vector<std::string>{"a/b/c", "a/now_a_folder", "gone"}));
    EXPECT_FALSE(scan.backup_root_empty);
    const uint32_t a = scan.find(SourceScan::kRoot, "a");
    ASSERT_NE(a, SourceScan::kRoot);
    EXPECT_TRUE(scan.items[a].flags & SourceScan::kInBackup);
    EXPECT_TRUE(scan.items[scan.find(a, "b")].flags & SourceScan::kInBackup);
}

TEST_F(PassSupportTest, ScanSourceKeepsAnUnlistableFolderByNameAtTheEnd) {
    write("open/x.txt");
    write("deep/closed/secret.txt");
    write("deep/y.txt");
    std::string why;
    // The callback hands its findings out as one text, and the checks run after it. No value means
    // that the folder could not be made unlistable, with the reason in why.
    const std::optional<std::string> out = with_unlistable(at("deep/closed"), [&] {
        std::ostringstream o;
        try {
            const UniqueFolder root = open_source_root(top);
            SourceScan scan;
            scan_source(root.get(), top, scan);
            for (const std::string& line : listing(scan)) o << line << "\n";
            for (const std::string& u : scan.unlisted_rel) o << "unlisted " << u << "\n";
        } catch (const BackupError& e) {
            // An error becomes part of the text, so the checks below fail showing its message.
            o << "error " << e.what();
        }
        return o.str();
    }, why);
    if (!out) GTEST_SKIP() << why;
    EXPECT_NE(out->find("unlisted deep/closed\n"), std::string::npos) << *out;
    // The last item: the folder that could not be listed, under its parent, flagged.
    const std::string last = "deep/closed:d:" + std::to_string(SourceScan::kUnlisted) + "\nunlisted";
    EXPECT_NE(out->find(last), std::string::npos) << *out;
    EXPECT_NE(out->find("deep/y.txt:f\n"), std::string::npos) << *out;
    EXPECT_EQ(out->find("secret"), std::string::npos) << *out;
}

TEST_F(PassSupportTest, ASourceRootThatCannotBeListedThrows) {
    write("a.txt");
    EXPECT_THROW(open_source_root(at("missing")), BackupError);

    // Opened, then gone before the scan: never taken for an empty source.
    const std::string gone = at("gone");
    fs::create_directory(path_from_utf8(gone));
    const UniqueFolder root = open_source_root(gone);
    fs::remove(path_from_utf8(gone));
    if (lexists(gone))
        GTEST_SKIP() << "a removed folder stays until its last handle closes here (wine; Windows without POSIX "
                        "delete semantics), so the source root cannot vanish under the scan's handle";
    SourceScan scan;
    try {
        scan_source(root.get(), gone, scan);
        // Reached only if nothing was thrown. An empty scan compared with a backup would make all
        // its files look deleted.
        ADD_FAILURE() << "a vanished source root was scanned as empty";
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find(gone), std::string::npos) << e.what();
    }
}

TEST_F(PassSupportTest, ListFolderGivesEntriesWithTheirTypes) {
    write("f.txt");
    fs::create_directories(path_from_utf8(at("d")));
    const UniqueFolder root = open_source_root(top);
    std::map<std::string, EntryType> got;
    for (const WalkEntry& e : list_folder_fd(root.get(), top)) got[e.name] = e.type;
    // Twice through the same folder: each listing starts from its first entry.
    EXPECT_EQ(list_folder_fd(root.get(), top).size(), 2u);
    EXPECT_EQ(got, (std::map<std::string, EntryType>{{"d", EntryType::folder}, {"f.txt", EntryType::regular}}));
}

TEST_F(PassSupportTest, LexistsSeesFilesFoldersAndLinksWithoutFollowing) {
    write("f.txt");
    EXPECT_TRUE(lexists(at("f.txt")));
    EXPECT_TRUE(lexists(top));
    EXPECT_FALSE(lexists(at("nope")));
    fs::create_directories(path_from_utf8(at("target")));
    const std::string why = make_folder_link(at("link"), at("target"));
    if (!why.empty()) GTEST_SKIP() << why;
    // With its target gone, a check that follows the link would report nothing there.
    fs::remove(path_from_utf8(at("target")));
    EXPECT_TRUE(lexists(at("link")));  // a broken link still stands there
}

}  // namespace
}  // namespace salvadex::test
