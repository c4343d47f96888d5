// Windows looks names up without regard to letter case, while the passes compare listed names
// exactly: a source item renamed only in letter case must not answer for its old name when the
// deletion reconciliation asks whether the old one is still there.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/backup_tree.h"
#include "engine/backup_tree_windows.h"
#include "engine/file_guard.h"
#include "engine/folder_entry.h"
#include "engine/run_state.h"
#include "settings/config_store.h"
#include "settings/path_text.h"
#include "support/file_tree.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex::test {
namespace {

// Every item below root by relative path, spelt as the folders list them.
std::set<std::string> listed_names(const fs::path& root) {
    std::set<std::string> out;
    // The iterator hands back the spelling stored on disk, so letter case in the result is that of
    // the listing, not of whoever asked. Paths come out with forward slashes ("Docs/a.txt"), and
    // the set makes comparisons independent of listing order.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
        out.insert(path_to_utf8(e.path().lexically_relative(root).generic_u8string()));
    return out;
}

// Keeps source, destination and config file side by side in one fresh temp folder, so the config
// file never shows up in a listing of either tree.
class ExactNames : public ::testing::Test {
protected:
    ExactNames()
        : root_(make_temp_folder("salvadex-exact-")), source_(root_ / "source"), dest_(root_ / "dest"),
          config_(std::make_unique<ConfigStore>(root_ / "backup_config.json")) {
        fs::create_directories(source_);
        fs::create_directories(dest_);
        // The tests call full_backup directly, so the flag that marks a run as going on has to be
        // raised here; clearing it is how a run is stopped.
        state_.backup_running = true;
    }
    ~ExactNames() override {
        make_removable(root_);
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The log callback captures this fixture, so an engine must not outlive it. Each engine made
    // here appends to the same logs_.
    BackupEngine engine() {
        EngineContext ctx{*config_, state_, guard_, {}, {}, {}, {}};
        ctx.log = [this](const std::string& line) { logs_.push_back(line); };
        return BackupEngine(std::move(ctx));
    }

    // root_ has to stay declared before source_ and dest_: members are initialised in declaration
    // order, and both are built from it.
    fs::path root_, source_, dest_;
    std::unique_ptr<ConfigStore> config_;
    RunState state_;
    FileGuard guard_;
    std::vector<std::string> logs_;
};

TEST_F(ExactNames, TheExactLookupsFindOnlyTheNameAsListed) {
    write_all(source_ / "Docs" / "Inner" / "Report.txt", "report");
    const UniqueFolder root = open_root_folder(path_to_utf8(source_));
    ASSERT_TRUE(root);
    const UniqueFolder docs = open_exact_folder_beneath(root.get(), "Docs/Inner");
    ASSERT_TRUE(docs) << "error " << ::GetLastError();

    struct Case {
        const char* name;
        bool found;
    };
    // The file on disk is "Report.txt", holding the 6 bytes of "report". The next two spellings
    // differ from it only in case, and the last one is absent under any case.
    for (const Case& c : {Case{"Report.txt", true}, Case{"report.txt", false}, Case{"REPORT.TXT", false},
                          Case{"Report.txt.bak", false}}) {
        SCOPED_TRACE(c.name);
        const std::optional<ItemStatus> st = exact_status_at(docs.get(), c.name);
        EXPECT_EQ(st.has_value(), c.found);
        if (st) {
            EXPECT_FALSE(item_is_folder(*st));
            EXPECT_EQ(item_size(*st), 6u);
        } else {
            // A name that exists only in another letter case must give the same kind of error as
            // an absent one, so that a caller reads it as gone and not as a failed look.
            EXPECT_TRUE(is_missing_error(last_system_error())) << last_system_error();
        }
    }
    // Other lookups keep the system's way: any letter case finds the file.
    EXPECT_TRUE(status_at(docs.get(), "REPORT.TXT"));

    // The wrong case stands in the first part, then in the last, then in a path of one part, so
    // comparing only the final name would not pass. "Docs/Gone" is missing however it is spelt.
    for (const char* rel : {"docs/Inner", "Docs/inner", "DOCS", "Docs/Gone"}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(open_exact_folder_beneath(root.get(), rel));
        EXPECT_TRUE(is_missing_error(last_system_error())) << last_system_error();
    }
    EXPECT_TRUE(open_exact_folder_beneath(root.get(), "Docs"));
    // An empty relative path has no name to compare and must still yield a folder.
    EXPECT_TRUE(open_exact_folder_beneath(root.get(), ""));
    EXPECT_TRUE(open_folder_beneath(root.get(), "docs/inner"));
}

TEST_F(ExactNames, ARenameInLetterCaseOnlyLeavesOnlyTheNewNameInTheBackup) {
    write_all(source_ / "Report.txt", "the report");
    write_all(source_ / "Docs" / "a.txt", "alpha");
    write_all(source_ / "same.txt", "unchanged");
    const fs::path backup = dest_ / "backup_20240101_100000";
    {
        BackupEngine e = engine();
        // Four matches the items below the source: the folder Docs and three files.
        EXPECT_EQ(e.full_backup(path_to_utf8(source_), path_to_utf8(backup)), 4);
    }
    ASSERT_EQ(listed_names(backup), (std::set<std::string>{"Docs", "Docs/a.txt", "Report.txt", "same.txt"}));

    // Renamed in letter case alone: the file, and a folder with what it holds.
    fs::rename(source_ / "Report.txt", source_ / "tmp.txt");
    // Renaming goes through a third name because a direct target of "report.txt" would already
    // find "Report.txt" itself, leaving the outcome to how the rename treats that.
    fs::rename(source_ / "tmp.txt", source_ / "report.txt");
    fs::rename(source_ / "Docs", source_ / "tmp");
    fs::rename(source_ / "tmp", source_ / "docs");
    // Proves that the disk took the new spelling; without it the comparison after the second run
    // could pass with nothing renamed.
    ASSERT_EQ(listed_names(source_), (std::set<std::string>{"docs", "docs/a.txt", "report.txt", "same.txt"}));

    // A new engine works on the same backup folder, where the old spellings still stand from the
    // first run.
    BackupEngine e = engine();
    e.full_backup(path_to_utf8(source_), path_to_utf8(backup));
    EXPECT_EQ(logs_, std::vector<std::string>{});
    EXPECT_EQ(listed_names(backup), listed_names(source_));
    // Where lookups ignore case, "Report.txt" also finds "report.txt", so deleting the old name
    // after writing the new one would take the new file away. Reading the contents shows that they
    // survived.
    EXPECT_EQ(read_all(backup / "report.txt"), "the report");
    EXPECT_EQ(read_all(backup / "docs" / "a.txt"), "alpha");
}

}  // namespace
}  // namespace salvadex::test
