// Whole backup runs through BackupEngine on the platform's own file system: a new folder with an
// exact copy, an incremental run after edits, an addition, a deletion and a rename, and the
// retention after a second new folder. Built on every platform; nothing below names a system call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/backup_tree.h"
#include "engine/file_guard.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/run_state.h"
#include "settings/config_store.h"
#include "settings/last_successful_backup.h"
#include "support/file_tree.h"
#include "support/test_platform.h"

namespace salvadex::test {
namespace {

namespace fs = std::filesystem;

using Item = TreeItem;

// The file's identity (volume and file number): a move keeps it, a new copy does not.
std::optional<FolderId> file_id(const fs::path& folder, const std::string& name) {
    const UniqueFolder dir = open_named_folder(path_to_utf8(folder));
    if (!dir) return std::nullopt;
    const std::optional<ItemStatus> st = status_at(dir.get(), name);
    if (!st) return std::nullopt;
    return item_id(*st);
}

class WholeRunTest : public ::testing::Test {
protected:
    WholeRunTest()
        : root_(make_temp_folder("salvadex-run-")), source_(root_ / "source"), dest_(root_ / "dest"),
          config_(std::make_unique<ConfigStore>(root_ / "backup_config.json")) {
        fs::create_directories(source_);
        fs::create_directories(dest_);
        Json record = default_record();
        record["backup_interval_hours"] = nullptr;  // a new folder only when asked for
        config_->replace(record);
        state_.backup_running = true;
    }
    ~WholeRunTest() override {
        make_removable(root_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // One run at the clock's time; returns its report.
    std::pair<bool, std::string> run(TimePoint at) {
        EngineContext ctx{*config_, state_, guard_, {}, {}, {}, {}};
        ctx.report = [this](bool ok, const std::string& text) {
            std::lock_guard l(m_);
            reports_.emplace_back(ok, text);
        };
        ctx.log = [this](const std::string& line) {
            std::lock_guard l(m_);
            logs_.push_back(line);
        };
        ctx.now = [at] { return at; };
        BackupEngine engine(std::move(ctx));
        const size_t before = reports_.size();
        engine.run_backup(path_to_utf8(source_), path_to_utf8(dest_));
        EXPECT_EQ(reports_.size(), before + 1) << "exactly one report per run";
        return reports_.empty() ? std::pair{false, std::string("no report")} : reports_.back();
    }

    std::vector<std::string> backup_folders() const {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(dest_))
            if (e.is_directory() && path_to_utf8(e.path().filename()).rfind("backup_", 0) == 0)
                out.push_back(path_to_utf8(e.path().filename()));
        return out;
    }

    void set_time(const fs::path& p, fs::file_time_type t) { fs::last_write_time(p, t); }

    fs::path root_, source_, dest_;
    std::unique_ptr<ConfigStore> config_;
    RunState state_;
    FileGuard guard_;
    std::mutex m_;
    std::vector<std::pair<bool, std::string>> reports_;
    std::vector<std::string> logs_;
};

TEST_F(WholeRunTest, NewFolderThenIncrementalThenRetention) {
    // Times in the past, with a fraction of a second both platforms keep (steps of 100 ns).
    const fs::file_time_type past =
        fs::file_time_type::clock::now() - std::chrono::hours(48) + std::chrono::nanoseconds(123456700);
    const std::string accented = "caff\xC3\xA8 \xE2\x82\xAC.txt";  // "caffè €.txt"
    std::string big(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131 + i / 4099) & 0xFF);

    write_all(source_ / "top.txt", "top");
    write_all(source_ / "docs" / "a.txt", "alpha");
    write_all(source_ / "docs" / path_from_utf8(accented), "accents");
    write_all(source_ / "docs" / "deep" / "big.bin", big);
    write_all(source_ / "docs" / "deep" / "gone.txt", "to be deleted");
    write_all(source_ / "locked.txt", "read only");
    fs::create_directories(source_ / "empty");
    for (const char* rel : {"top.txt", "docs/a.txt", "docs/deep/big.bin", "docs/deep/gone.txt", "locked.txt"})
        set_time(source_ / rel, past);
    set_time(source_ / "docs" / path_from_utf8(accented), past + std::chrono::seconds(1));
    fs::permissions(source_ / "locked.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_EQ(snapshot(source_).at("locked.txt").read_only, true);

    // First run: a new dated folder holding an exact copy.
    const TimePoint first = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) -
                            std::chrono::hours(2);
    const auto [ok1, text1] = run(first);
    ASSERT_TRUE(ok1) << text1;
    std::vector<std::string> folders = backup_folders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string name1 = folders[0];
    EXPECT_EQ(name1, "backup_" + format_folder_stamp(first));
    EXPECT_EQ(text1, "Nuova cartella backup creata! 9 elementi copiati in " + name1);  // 3 folders + 6 files
    const fs::path copy1 = dest_ / name1;
    EXPECT_EQ(snapshot(copy1), snapshot(source_));
    EXPECT_EQ(state_.current_backup_folder(), path_to_utf8(copy1));
    // Recorded in the file itself, which a restart reads.
    ConfigStore on_disk(root_ / "backup_config.json");
    on_disk.load_config();
    EXPECT_EQ(read_last_successful_backup(on_disk), first);

    const std::optional<FolderId> big_before = file_id(copy1 / "docs" / "deep", "big.bin");
    ASSERT_TRUE(big_before);

    // Changes after the run: one edited, one added, one deleted, one renamed (its time kept).
    write_all(source_ / "docs" / "a.txt", "alpha, edited");
    write_all(source_ / "docs" / "new.txt", "new");
    fs::remove(source_ / "docs" / "deep" / "gone.txt");
    fs::rename(source_ / "docs" / "deep" / "big.bin", source_ / "docs" / "deep" / "big-renamed.bin");

    const auto [ok2, text2] = run(first + std::chrono::minutes(1));
    ASSERT_TRUE(ok2) << text2;
    EXPECT_EQ(text2.rfind("Backup incrementale completato! ", 0), 0u) << text2;
    EXPECT_EQ(text2.substr(text2.size() - name1.size()), name1);
    EXPECT_EQ(backup_folders(), std::vector<std::string>{name1});
    EXPECT_EQ(snapshot(copy1), snapshot(source_));
    EXPECT_EQ(read_last_successful_backup(*config_), first + std::chrono::minutes(1));
    // The renamed file's copy was moved, not written again.
    EXPECT_EQ(file_id(copy1 / "docs" / "deep", "big-renamed.bin"), big_before);

    // A second new folder with a limit of one: only the newest stays.
    config_->set("backup_limit", 1);
    config_->set("force_new_backup_folder", true);
    const TimePoint third = first + std::chrono::hours(1);
    const auto [ok3, text3] = run(third);
    ASSERT_TRUE(ok3) << text3;
    const std::string name3 = "backup_" + format_folder_stamp(third);
    EXPECT_EQ(text3.rfind("Nuova cartella backup creata! ", 0), 0u) << text3;
    EXPECT_EQ(backup_folders(), std::vector<std::string>{name3});
    EXPECT_EQ(snapshot(dest_ / name3), snapshot(source_));
    // The retention's removal is the one line any of the runs logged.
    EXPECT_EQ(logs_, std::vector<std::string>{"Eliminata cartella backup: " + name1});
}

// A file whose content changes while its size and modification time are put back (an encrypted
// container does it on purpose) reaches the current folder and a new one: the runs compare what
// they saw of the source file, not only its size and time.
TEST_F(WholeRunTest, AChangeBehindASizeAndTimePutBackReachesTheBackup) {
    const fs::file_time_type past = fs::file_time_type::clock::now() - std::chrono::hours(48);
    const auto put = [&](const std::string& text) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a change time of its own
        write_all(source_ / "vault.bin", text);
        set_time(source_ / "vault.bin", past);
    };
    put("version 1");
    write_all(source_ / "other.txt", "other");
    set_time(source_ / "other.txt", past);
    const TimePoint first = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) -
                            std::chrono::hours(2);
    ASSERT_TRUE(run(first).first);
    const std::string name1 = "backup_" + format_folder_stamp(first);

    put("version 2");
    const auto [ok2, text2] = run(first + std::chrono::minutes(1));
    ASSERT_TRUE(ok2) << text2;
    EXPECT_EQ(read_all(dest_ / name1 / "vault.bin"), "version 2");

    put("version 3");
    config_->set("force_new_backup_folder", true);
    const TimePoint third = first + std::chrono::hours(1);
    const auto [ok3, text3] = run(third);
    ASSERT_TRUE(ok3) << text3;
    const std::string name3 = "backup_" + format_folder_stamp(third);
    EXPECT_EQ(read_all(dest_ / name3 / "vault.bin"), "version 3");
    EXPECT_EQ(read_all(dest_ / name1 / "vault.bin"), "version 2");  // the older folder as it was
    // The unchanged file is still shared, as its identity shows.
    EXPECT_EQ(file_id(dest_ / name3, "other.txt"), file_id(dest_ / name1, "other.txt"));
}

}  // namespace
}  // namespace salvadex::test
