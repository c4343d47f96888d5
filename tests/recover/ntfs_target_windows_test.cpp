// Recovery on Windows' own file system rules, from backup folders made by real runs: a name is
// the same name whatever its letter case, a read-only file refuses to be replaced, and some names
// cannot be given at all. Nothing in a backup folder changes, and nothing the user has is
// overwritten.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "recover/backup_folders.h"
#include "recover/recovery.h"
#include "recover/search.h"
#include "recover/versions.h"
#include "settings/config_store.h"
#include "settings/date_time.h"
#include "settings/path_text.h"
#include "support/file_tree.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex::test {
namespace {

using namespace salvadex::recover;

class NtfsTarget : public ::testing::Test {
protected:
    NtfsTarget()
        : root_(make_temp_folder("salvadex-recover-")), source_(root_ / "source"), dest_(root_ / "dest"),
          config_(std::make_unique<ConfigStore>(root_ / "backup_config.json")) {
        fs::create_directories(source_);
        fs::create_directories(dest_);
        Json record = default_record();
        record["force_new_backup_folder"] = true;
        config_->replace(record);
    }
    ~NtfsTarget() override {
        make_removable(root_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // One run making a new backup folder, `hours` after the first; its name.
    std::string backup(int hours) {
        const TimePoint at = start_ + std::chrono::hours(hours);
        EngineContext ctx{*config_, state_, guard_, {}, {}, {}, {}};
        ctx.report = [this](bool ok, const std::string& text) { last_report_ = {ok, text}; };
        ctx.now = [at] { return at; };
        state_.backup_running = true;
        config_->set("force_new_backup_folder", true);
        BackupEngine(std::move(ctx)).run_backup(path_to_utf8(source_), path_to_utf8(dest_));
        EXPECT_TRUE(last_report_.first) << last_report_.second;
        const std::string name = "backup_" + format_folder_stamp(at);
        EXPECT_TRUE(fs::is_directory(dest_ / name)) << name;
        return name;
    }

    RecoverSetup setup() const {
        return {path_to_utf8(source_), path_to_utf8(dest_), state_.current_backup_folder().value_or("")};
    }
    RecoverReport recover(const std::string& rel, const std::string& from = "", const fs::path& into = {}) {
        return recover_item(setup(), {rel, from, into.empty() ? "" : path_to_utf8(into)}, {});
    }

    std::map<std::string, std::map<std::string, TreeItem>> backups_now() const {
        std::map<std::string, std::map<std::string, TreeItem>> out;
        for (const fs::directory_entry& e : fs::directory_iterator(dest_))
            if (path_to_utf8(e.path().filename()) != ".salvadex") out[path_to_utf8(e.path().filename())] = snapshot(e.path());
        return out;
    }

    // The names a folder lists, spelt as listed.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(folder)) out.push_back(path_to_utf8(e.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }

    static bool read_only(const fs::path& p) {
        const DWORD a = ::GetFileAttributesW(p.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
    }

    const TimePoint start_ =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) - std::chrono::hours(48);
    fs::path root_, source_, dest_;
    std::unique_ptr<ConfigStore> config_;
    RunState state_;
    FileGuard guard_;
    std::pair<bool, std::string> last_report_;
};

// The whole way on Windows: versions newest first with the shared file as one version, a file
// deleted since found by search, and brought back into the source.
TEST_F(NtfsTarget, VersionsSearchAndRecoveryOfADeletedFile) {
    write_all(source_ / "docs" / "note.txt", "old words");
    write_all(source_ / "docs" / u8"Perché.txt", "deleted later");
    const std::string first = backup(0);
    write_all(source_ / "docs" / "note.txt", "new words of today");
    fs::remove(source_ / "docs" / u8"Perché.txt");
    const std::string second = backup(1);
    const auto before = backups_now();

    const std::vector<BackupFolder> folders = list_backup_folders(setup());
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].name, second);
    EXPECT_TRUE(folders[0].current);
    const std::vector<ItemVersion> versions = find_versions(setup(), folders, "docs/note.txt");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].size, 18u);
    EXPECT_EQ(group_versions(setup(), "docs/note.txt", versions).size(), 2u);
    EXPECT_EQ(group_versions(setup(), "docs", find_versions(setup(), folders, "docs")).size(), 2u);

    SearchResults results(folders.size());
    search_backups(setup(), folders, "PERCH\xC3\x89", results, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.path(0), "docs/Perch\xC3\xA9.txt");
    EXPECT_EQ(results.folders_of(0), std::vector<size_t>{1});

    const RecoverReport r = recover("docs/Perch\xC3\xA9.txt");
    EXPECT_EQ(r.message, "Recupero completato: 1 elementi recuperati, 0 già presenti, 0 salvati con un nuovo nome");
    EXPECT_EQ(read_all(source_ / "docs" / u8"Perché.txt"), "deleted later");
    EXPECT_EQ(fs::last_write_time(source_ / "docs" / u8"Perché.txt"),
              fs::last_write_time(dest_ / first / "docs" / u8"Perché.txt"));
    EXPECT_EQ(backups_now(), before);
}

// "Report.txt" and "report.txt" are one name on Windows: the file the user has under either
// spelling is never overwritten, the same content counts as there, and a folder spelt otherwise
// is merged into.
TEST_F(NtfsTarget, ANameInAnotherLetterCaseIsTheSameNameAndIsNeverOverwritten) {
    write_all(source_ / "docs" / "report.txt", "the report");
    write_all(source_ / "docs" / "same.txt", "unchanged");
    write_all(source_ / "docs" / "inner" / "deep.txt", "deep");
    write_all(source_ / "notes.txt", "old notes");
    const std::string first = backup(0);
    const auto before = backups_now();

    // Today the folder is "Docs", the report "Report.txt" with other words, "SAME.TXT" the same.
    fs::rename(source_ / "docs", source_ / "tmp");
    fs::rename(source_ / "tmp", source_ / "Docs");
    fs::remove(source_ / "Docs" / "report.txt");
    write_all(source_ / "Docs" / "Report.txt", "today's report");
    fs::rename(source_ / "Docs" / "same.txt", source_ / "Docs" / "tmp");
    fs::rename(source_ / "Docs" / "tmp", source_ / "Docs" / "SAME.TXT");
    fs::remove_all(source_ / "Docs" / "inner");
    fs::remove(source_ / "notes.txt");
    write_all(source_ / "NOTES.txt", "today's notes");
    ASSERT_EQ(names_in(source_), (std::vector<std::string>{"Docs", "NOTES.txt"}));

    // A file alone, its folder spelt the same.
    const RecoverReport notes = recover("notes.txt", first);
    EXPECT_EQ(notes.message, "Recupero completato: 0 elementi recuperati, 0 già presenti, 1 salvati con un nuovo nome");
    const std::string notes_beside = "notes (backup " + file_name_time(first) + ").txt";
    EXPECT_EQ(names_in(source_), (std::vector<std::string>{"Docs", "NOTES.txt", notes_beside}));
    EXPECT_EQ(read_all(source_ / "NOTES.txt"), "today's notes");
    EXPECT_EQ(read_all(source_ / notes_beside), "old notes");

    const RecoverReport r = recover("docs", first);
    EXPECT_EQ(r.result, RecoverReport::Result::done) << r.message;
    // inner and deep.txt made; Docs and SAME.TXT there; the report beside.
    EXPECT_EQ(r.message, "Recupero completato: 2 elementi recuperati, 2 già presenti, 1 salvati con un nuovo nome");
    const std::string beside = "report (backup " + file_name_time(first) + ").txt";
    EXPECT_EQ(names_in(source_ / "Docs"), (std::vector<std::string>{"Report.txt", "SAME.TXT", "inner", beside}));
    EXPECT_EQ(read_all(source_ / "Docs" / "Report.txt"), "today's report");
    EXPECT_EQ(read_all(source_ / "Docs" / beside), "the report");
    EXPECT_EQ(read_all(source_ / "Docs" / "inner" / "deep.txt"), "deep");

    // The single file too, under either spelling of its folder.
    EXPECT_EQ(recover("docs/report.txt", first).message,
              "Recupero completato: 0 elementi recuperati, 1 già presenti, 0 salvati con un nuovo nome");
    EXPECT_EQ(backups_now(), before);
}

// A read-only file where the recovered one would go is neither replaced nor made writable; a
// read-only file recovered stays read-only, and twice is already there.
TEST_F(NtfsTarget, AReadOnlyFileInTheWayIsLeftAsItIs) {
    write_all(source_ / "note.txt", "old words");
    write_all(source_ / "locked.txt", "kept read-only");
    ASSERT_TRUE(::SetFileAttributesW((source_ / "locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string first = backup(0);
    const auto before = backups_now();

    write_all(source_ / "note.txt", "new words");
    ASSERT_TRUE(::SetFileAttributesW((source_ / "note.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW((source_ / "locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    fs::remove(source_ / "locked.txt");

    const RecoverReport r = recover("", first);
    EXPECT_EQ(r.message, "Recupero completato: 1 elementi recuperati, 0 già presenti, 1 salvati con un nuovo nome");
    EXPECT_EQ(read_all(source_ / "note.txt"), "new words");
    EXPECT_TRUE(read_only(source_ / "note.txt"));
    EXPECT_EQ(read_all(source_ / ("note (backup " + file_name_time(first) + ").txt")), "old words");
    EXPECT_EQ(read_all(source_ / "locked.txt"), "kept read-only");
    EXPECT_TRUE(read_only(source_ / "locked.txt"));
    EXPECT_EQ(recover("", first).message,
              "Recupero completato: 0 elementi recuperati, 2 già presenti, 0 salvati con un nuovo nome");
    EXPECT_EQ(backups_now(), before);
}

// Names Windows refuses (a stream's colon, wildcards, a device's name, a trailing dot) are no
// item of any backup folder: nothing is done, nothing is written, and no other file answers for
// them (the stream "a.txt:x" of a.txt, the device CON).
TEST_F(NtfsTarget, NamesWindowsRefusesRecoverNothing) {
    write_all(source_ / "docs" / "a.txt", "alpha");
    const std::string first = backup(0);
    const auto before = backups_now();
    const fs::path chosen = root_ / "chosen";
    fs::create_directories(chosen);
    for (const char* rel : {"docs/a.txt:x", "docs/a?.txt", "docs/*", "docs/CON", "docs/a.txt.", "docs/a.txt ",
                            "docs/<a>.txt", "docs/a|b"}) {
        SCOPED_TRACE(rel);
        for (const fs::path& into : {fs::path(), chosen}) {
            const RecoverReport r = recover(rel, "", into);
            EXPECT_EQ(r.result, RecoverReport::Result::not_started) << r.message;
            EXPECT_EQ(r.message, std::string("Nessuna cartella di backup contiene ") + rel + ".");
        }
        EXPECT_TRUE(find_versions(setup(), list_backup_folders(setup()), rel).empty());
    }
    EXPECT_TRUE(fs::is_empty(chosen));
    EXPECT_EQ(names_in(source_ / "docs"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(backups_now(), before);
    (void)first;
}

}  // namespace
}  // namespace salvadex::test
