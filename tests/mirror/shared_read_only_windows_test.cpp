// A read-only file with two names, one in the current backup folder and one in an older one (as
// sharing makes them): whatever takes the current name away (a deletion of the engine, of the
// live mirror, a forced deletion, a copy or a move put in its place) leaves the other name as it
// was: there, with its bytes, and still read-only. The attribute belongs to the file, not to the
// name, so clearing it to get the name away would clear it for the older folder too.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "mirror/journal_fixture.h"

namespace salvadex::test {
namespace {

class SharedReadOnly;

struct TakeAway {
    const char* name;
    const char* rel;  // the current name, below the backup folder
    std::function<void(SharedReadOnly&)> act;
    std::string left;  // what the current name holds afterwards; empty: nothing stands there
};

class SharedReadOnly : public JournalFixture, public ::testing::WithParamInterface<TakeAway> {
public:
    static DWORD attributes(const std::string& full) { return ::GetFileAttributesW(path(full).c_str()); }
    static bool read_only(const std::string& full) {
        const DWORD a = attributes(full);
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
    }
};

const TakeAway kWays[] = {
    {"engine_deletion", "f.txt",
     [](SharedReadOnly& t) {
         const BackupTree tree(t.backup);
         EXPECT_EQ(remove_entry_at(tree.folder(), "f.txt", false), 0);
     },
     ""},
    {"folder_removal", "d/f.txt", [](SharedReadOnly& t) { BackupTree(t.backup).remove_tree("d"); }, ""},
    {"live_mirror_deletion_forced_at_the_third_attempt", "f.txt",
     [](SharedReadOnly& t) {
         t.ops->delete_file_immediately(t.src("f.txt"));
         const std::vector<std::string> expected = {"pause 0.3", "pause 0.3", "status: File eliminato: f.txt"};
         EXPECT_EQ(t.journal(), expected);
     },
     ""},
    {"forced_folder_deletion", "d/f.txt", [](SharedReadOnly& t) { t.ops->_force_delete_folder({t.backup, "d"}); },
     ""},
    {"live_mirror_copy_over_it", "f.txt",
     [](SharedReadOnly& t) {
         t.write(t.src("f.txt"), "nuovo");
         t.ops->sync_file_immediately(t.src("f.txt"));
     },
     "nuovo"},
    {"move_over_it", "f.txt",
     [](SharedReadOnly& t) {
         t.write(t.in_backup("g.txt"), "spostato");
         BackupTree(t.backup).move("g.txt", "f.txt", false);
     },
     "spostato"},
};

void PrintTo(const TakeAway& w, std::ostream* os) { *os << w.name; }

TEST_P(SharedReadOnly, TheOtherNameStaysReadOnly) {
    const TakeAway& w = GetParam();
    const std::string current = in_backup(w.rel);
    const std::string older = below(dest, std::string("backup_20231231_000000/") + w.rel);
    write(current, "copia");
    std::filesystem::create_directories(path(older).parent_path());
    ASSERT_TRUE(::CreateHardLinkW(path(older).c_str(), path(current).c_str(), nullptr)) << ::GetLastError();
    ASSERT_TRUE(::SetFileAttributesW(path(current).c_str(), attributes(current) | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(read_only(older));  // one file, two names

    w.act(*this);

    if (w.left.empty()) {
        EXPECT_FALSE(exists(current));
    } else {
        EXPECT_EQ(read(current), w.left);
    }
    EXPECT_TRUE(exists(older));
    EXPECT_EQ(read(older), "copia");
    EXPECT_TRUE(read_only(older));
}

INSTANTIATE_TEST_SUITE_P(Ways, SharedReadOnly, ::testing::ValuesIn(kWays),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex::test
