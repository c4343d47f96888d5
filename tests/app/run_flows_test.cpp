// Run control with real runs and real files: refused starts, a full run from the button, a stop
// during a run, a trigger that arrives while a run is in progress, and the style reset.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::TempDir;
using test::wait_until;
using namespace std::chrono_literals;

// Tells whether a file was written at all, even with identical bytes: replacing it by another file
// changes the inode, and rewriting it in place changes the modification time.
struct FileStamp {
    ino_t inode;
    timespec mtime;
    std::string bytes;
    // timespec has no equality operator of its own, so seconds and nanoseconds are compared one by
    // one.
    bool operator==(const FileStamp& o) const {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               bytes == o.bytes;
    }
};

FileStamp stamp(const fs::path& file) {
    // The word struct is needed here because stat is also the name of the function called below.
    struct stat st {};
    ::stat(file.c_str(), &st);
    return {st.st_ino, st.st_mtim, test::read_file(file)};
}

// Spreads the files over up to ten folders by last digit: file 13 becomes d3/f13.txt holding
// "content 13". The tests rebuild path and content from the number, so both patterns must stay in
// step with them.
void make_tree(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
        test::write_file(root / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt"),
                         "content " + std::to_string(i));
    }
}

std::vector<fs::path> backup_folders(const fs::path& dest) {
    std::vector<fs::path> found;
    // directory_iterator throws on a missing folder, and before the first run the destination does
    // not exist yet; no folder counts as no backups.
    if (!fs::exists(dest)) return found;
    for (const auto& e : fs::directory_iterator(dest)) {
        // rfind with position 0 can match just at the start of the name, so this is a prefix test.
        if (e.path().filename().string().rfind("backup_", 0) == 0) found.push_back(e.path());
    }
    return found;
}

// The folder fields name data/src and data/dst.
void set_folders(AppHarness& h, const TempDir& data) {
    h->window().source_entry->setText(QString::fromStdString((data / "src").string()));
    h->window().dest_entry->setText(QString::fromStdString((data / "dst").string()));
}

// A run started as the countdown's zero starts it, with the stop caption that state shows;
// returns once the run is copying.
::testing::AssertionResult start_triggered_run(AppHarness& h, const TempDir& data) {
    set_folders(h, data);
    h->set_main_button(QString::fromUtf8(captions::stop), true);
    h->run_immediate_backup();
    // Checked without waiting, since the run has to be active as soon as the call returns.
    if (!h->worker_active()) return ::testing::AssertionFailure() << "no run started";
    // A "File: " status is the sign that copying has begun. Stopping earlier would test a run that
    // may not have created its folder yet.
    if (!wait_until([&] { return h->status_text().startsWith("File: "); }))
        return ::testing::AssertionFailure() << "the run copied nothing";
    return ::testing::AssertionSuccess();
}

TEST(RunFlows, EmptyFolderFieldShowsTheWarningAndWritesNothing) {
    struct Case {
        const char* source;
        // Each field is empty once alone and once together with the other. The path in /tmp is not
        // used, because the start is refused first.
        const char* dest;
    } cases[] = {{"", "/tmp/somewhere"}, {"/tmp/somewhere", ""}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("source='") + c.source + "' dest='" + c.dest + "'");
        AppHarness h;
        h->window().source_entry->setText(c.source);
        h->window().dest_entry->setText(c.dest);
        // Taken after the harness is built and the fields are filled, so that just a write caused
        // by the click can change it.
        const FileStamp before = stamp(h.config_path());
        h->window().main_btn->click();
        ASSERT_EQ(h.dialogs().calls.size(), 1u);
        EXPECT_EQ(h.dialogs().calls[0].kind, "warning");
        EXPECT_EQ(h.dialogs().calls[0].title, "Attenzione");
        EXPECT_EQ(h.dialogs().calls[0].text, "Configura prima le cartelle sorgente e destinazione");
        EXPECT_TRUE(stamp(h.config_path()) == before) << "the configuration file was written";
        EXPECT_FALSE(h->state().backup_running);
        EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::start));
        EXPECT_TRUE(h->window().main_btn->isEnabled());
    }
}

// A start that passes the emptiness test but cannot begin a run: the keys of the start are
// stored, nothing runs, the button offers a start again and the status is left alone.
TEST(RunFlows, StartThatCannotBeginLeavesTheStartKeysAndAnEnabledStartButton) {
    TempDir data;
    // A regular file where the third case needs a directory: dst cannot be created below it. That
    // case uses the temporary folder itself as source, so the destination is its sole obstacle.
    test::write_file(data / "a_file", "x");
    struct Case {
        const char* name;
        std::string source;
        std::string dest;
    } cases[] = {
        {"blank source", "   ", (data / "dst").string()},
        {"missing source", (data / "nowhere").string(), (data / "dst").string()},
        {"destination under a file", data.path().string(), (data / "a_file" / "dst").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h->window().source_entry->setText(QString::fromStdString(c.source));
        h->window().dest_entry->setText(QString::fromStdString(c.dest));
        h->window().main_btn->click();

        const Json file = h.stored();
        // The file says running while the state below says not: the start stores its keys before
        // it finds that the run cannot begin, and they stay.
        EXPECT_EQ(file["backup_running"], true);
        EXPECT_EQ(file["force_new_backup_folder"], true);
        EXPECT_EQ(file["current_backup_folder"], nullptr);
        EXPECT_EQ(file["is_first_backup"], true);
        EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::start));
        EXPECT_TRUE(h->window().main_btn->isEnabled());
        EXPECT_EQ(h->status_text(), "Pronto per il backup");
        EXPECT_FALSE(h->state().backup_running);
        EXPECT_FALSE(h->state().backup_scheduled);
        EXPECT_FALSE(h->worker_active());
        EXPECT_TRUE(h.dialogs().calls.empty());
    }
}

TEST(RunFlows, RunStartedWithTheButtonCopiesTheTreeAndHandsOverToTheCountdown) {
    TempDir data;
    make_tree(data / "src", 40);
    AppHarness h;
    set_folders(h, data);

    h->window().main_btn->click();
    // Read straight after the click, before waiting, so this is the status set by the start
    // itself.
    EXPECT_EQ(h->status_text(), "Backup in corso...");
    EXPECT_FALSE(h->window().main_btn->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));

    const auto& seen = h.statuses();
    // Guards the index size() - 2 below, and covers the least a full run shows: the start, the
    // completion and the countdown.
    ASSERT_GE(seen.size(), 3u);
    // The completion text is replaced by the countdown at once, so it can be seen in the recorded
    // statuses but not in the current one.
    EXPECT_EQ(seen[seen.size() - 2], "Backup completato!");
    EXPECT_EQ(seen.back(), "Prossimo backup tra 5m 0s");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& s) { return s.startsWith("File: "); }));
    EXPECT_EQ(h->status_style(), StatusStyle::success);
    EXPECT_EQ(h->progress_value(), 100.0) << "the bar keeps the run's last value";
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::stop));
    EXPECT_TRUE(h->window().main_btn->isEnabled());
    EXPECT_FALSE(h->state().backup_running);
    EXPECT_TRUE(h->state().backup_scheduled);
    EXPECT_TRUE(h->scheduler().tick_pending());

    const auto folders = backup_folders(data / "dst");
    ASSERT_EQ(folders.size(), 1u);
    // 13 % 10 is 3, hence folder d3.
    EXPECT_EQ(test::read_file(folders[0] / "d3" / "f13.txt"), "content 13");
    const Json file = h.stored();
    EXPECT_EQ(file["backup_running"], false);
    EXPECT_EQ(file["current_backup_folder"], folders[0].string());
    EXPECT_TRUE(file["last_backup"].is_string());
    EXPECT_TRUE(h.dialogs().calls.empty());
}

TEST(RunFlows, SuccessStyleTurnsPlainThreeSecondsAfterTheReport) {
    AppHarness h;
    // No run is needed: the flag is set by hand and the report delivered directly, which leaves
    // the style timer as the one thing measured.
    h->state().backup_running = true;
    h->backup_completed(true, "ok");
    ASSERT_EQ(h->status_style(), StatusStyle::success);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return h->status_style() == StatusStyle::plain; }, 5s));
    // The clock is read after the report has set the style, so the measured time can fall slightly
    // below three seconds; the 100 ms margin allows for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
}

TEST(RunFlows, StopDuringATriggeredRunKeepsTheFolderAndTheNextPressStartsAgain) {
    TempDir data;
    // Enough files for the run to be still copying when the stop is pressed; with a small tree it
    // could finish first and the press would meet another state.
    make_tree(data / "src", 6000);
    AppHarness h;
    ASSERT_TRUE(start_triggered_run(h, data));
    h->window().main_btn->click();
    EXPECT_EQ(h->status_text(), "Backup fermato - Cartella mantenuta");
    EXPECT_EQ(h->status_style(), StatusStyle::info);
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::start));

    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
    // The stopped run's late report replaces the text, style and caption that the stop had just
    // set. The caption is the stop one again although both flags are false, so the next press
    // starts.
    EXPECT_EQ(h->status_text(), "Errore durante il backup");
    EXPECT_EQ(h->status_style(), StatusStyle::error);
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::stop));
    EXPECT_TRUE(h->window().main_btn->isEnabled());
    EXPECT_TRUE(h.dialogs().calls.empty()) << "a stopped run shows no error box";
    EXPECT_EQ(backup_folders(data / "dst").size(), 1u) << "the stop keeps the backup folder";

    h->window().main_btn->click();  // both flags are false: this starts
    EXPECT_TRUE(h->worker_active());
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::running));
}

// The user stops a run and presses start again before the stopped run has reported: the start
// is kept, and the new run begins once the stopped one has reported.
TEST(RunFlows, StartPressedWhileAStoppedRunWindsDownRunsAfterItsReport) {
    TempDir data;
    make_tree(data / "src", 2000);
    AppHarness h;
    ASSERT_TRUE(start_triggered_run(h, data));

    h->window().main_btn->click();  // stop
    h->window().main_btn->click();  // start, before the stopped run's report is handled
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::running));
    EXPECT_FALSE(h->window().main_btn->isEnabled());
    EXPECT_FALSE(h->state().backup_running) << "the stopped run must not go on";
    // Marks where the statuses of the waiting start begin, so that those of the first run and its
    // stop are left out of the counts below.
    const std::size_t seen_at_start = h.statuses().size();

    // Longer limit than elsewhere, because the stopped run has to wind down and then a whole run
    // of 2000 files has to finish.
    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }, 60s));
    const std::vector<QString> after(h.statuses().begin() + seen_at_start, h.statuses().end());
    // While a start waits, the stopped run's report must not show its error status; the one start
    // and the one completion counted next belong to the new run.
    EXPECT_EQ(std::count(after.begin(), after.end(), QString("Errore durante il backup")), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), QString("Backup in corso...")), 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), QString("Backup completato!")), 1);
    EXPECT_EQ(h->status_text(), "Prossimo backup tra 5m 0s");
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::stop));
    EXPECT_TRUE(h->window().main_btn->isEnabled());
    EXPECT_TRUE(h.dialogs().calls.empty());

    // The new run's folder is the current one, and it holds the whole source.
    const Json file = h.stored();
    // Stops the test before get<std::string>() below, which throws if the key is null.
    ASSERT_TRUE(file["current_backup_folder"].is_string());
    const fs::path current = file["current_backup_folder"].get<std::string>();
    // Adds 1 for each regular file and 0 for each folder, so the total must match the 2000 source
    // files exactly: files left uncopied or extra ones both fail.
    long copied = 0;
    for (const auto& e : fs::recursive_directory_iterator(current)) copied += e.is_regular_file();
    EXPECT_EQ(copied, 2000);
    EXPECT_EQ(test::read_file(current / "d7" / "f1997.txt"), "content 1997");
    // The start stores true for this key and the next; the finished run must have turned both to
    // false.
    EXPECT_EQ(file["is_first_backup"], false);
    EXPECT_EQ(file["force_new_backup_folder"], false);
    EXPECT_EQ(file["backup_running"], false);
}

TEST(RunFlows, TriggerDuringARunIsDroppedAndOnlyOneRunHappens) {
    TempDir data;
    make_tree(data / "src", 1500);
    AppHarness h;
    set_folders(h, data);
    h->window().main_btn->click();
    ASSERT_TRUE(wait_until([&] { return h->status_text().startsWith("File: "); }));

    // Status and progress are captured and compared without waiting in between, so a difference
    // would come from the trigger and not from the run's own updates.
    const QString status = h->status_text();
    const double progress = h->progress_value();
    h->run_immediate_backup();  // the next-run trigger or the countdown's zero
    EXPECT_EQ(h->status_text(), status);
    EXPECT_EQ(h->progress_value(), progress);

    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
    // One folder and one completion together show that the trigger was dropped, not kept for after
    // the run.
    EXPECT_EQ(backup_folders(data / "dst").size(), 1u);
    EXPECT_EQ(std::count(h.statuses().begin(), h.statuses().end(), QString("Backup completato!")), 1);
}

TEST(RunFlows, StopLogsTheKeptBackupFolder) {
    TempDir data;
    fs::create_directories(data / "dst" / "backup_20240101_101010");
    const std::string kept = (data / "dst" / "backup_20240101_101010").string();
    AppHarness h(Json{{"current_backup_folder", kept}});
    // The scheduled flag alone makes the press a stop, so the log line can be tested without a
    // run.
    h->state().backup_scheduled = true;
    h->window().main_btn->click();
    const auto lines = h.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cartella di backup mantenuta: " + kept), lines.end());
    EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
}  // namespace salvadex
