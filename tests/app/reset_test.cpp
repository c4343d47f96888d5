// The complete reset: its question, what it removes and keeps, the window and record it leaves,
// a run in progress that must end first, and a configuration file that cannot be deleted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QTest>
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

const QString kQuestion = QString::fromUtf8(
    "Sei sicuro di voler cancellare TUTTO?\n\nQuesto eliminerà:\n• Tutte le impostazioni salvate\n"
    "• Tutti i file di backup\n• Tutta la cronologia\n\nQuesta azione NON può essere annullata!");
const QString kDone =
    QStringLiteral("Reset completato con successo!\n\nTutte le impostazioni e i backup sono stati cancellati.");
constexpr const char* kSpared =
    "Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo interno: ";

// A source, and a destination with two backup folders beside things that are no backup folders.
struct Folders {
    TempDir data;
    fs::path src = data / "src";
    fs::path dst = data / "dst";
    Folders() {
        test::write_file(src / "a.txt", "a");
        test::write_file(dst / "backup_20240101_000000" / "a.txt", "a");
        test::write_file(dst / "backup_20240101_000000" / "sub" / "b.txt", "b");
        test::write_file(dst / "backup_20240101_000000" / "sub2" / "c.txt", "c");
        fs::create_directories(dst / "backup_20240102_000000");
        test::write_file(dst / "other" / "keep.txt", "k");
        test::write_file(dst / "backup_notes.txt", "n");
    }
    Json record() const {
        return {{"source_folder", src.string()},
                {"destination_folder", dst.string()},
                {"backup_interval_hours", 2},
                {"backup_limit", 10},
                {"last_backup", "2024-01-02T00:00:00"},
                {"current_backup_folder", (dst / "backup_20240102_000000").string()},
                {"is_first_backup", false}};
    }
};

Json defaults_with_startup(bool startup) {
    Json expected = default_record();
    expected["startup_enabled"] = startup;
    return expected;
}

bool any_line_starts(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines) {
        if (l.rfind(start, 0) == 0) return true;
    }
    return false;
}

TEST(Reset, NoAnswerChangesNothing) {
    Folders f;
    AppHarness h(f.record());
    h->start_monitoring();
    ASSERT_NE(h->file_observer(), nullptr);
    h->scheduler().schedule_next_backup();
    h->state().backup_scheduled = true;
    const std::string before = test::read_file(h.config_path());
    const QString status = h->status_text();

    h->window().reset_btn->click();

    ASSERT_EQ(h.dialogs().calls.size(), 1u);
    EXPECT_EQ(h.dialogs().calls[0].kind, "ask_yes_no_warning");
    EXPECT_EQ(h.dialogs().calls[0].title, "Reset Completo");
    EXPECT_EQ(h.dialogs().calls[0].text, kQuestion);
    EXPECT_EQ(test::read_file(h.config_path()), before);
    EXPECT_TRUE(h->state().backup_scheduled);
    EXPECT_TRUE(h->scheduler().tick_pending());
    EXPECT_TRUE(h->state().monitoring_enabled);
    EXPECT_NE(h->file_observer(), nullptr);
    EXPECT_EQ(h->status_text(), status);
    EXPECT_EQ(h->window().source_entry->text().toStdString(), f.src.string());
    EXPECT_TRUE(fs::exists(f.dst / "backup_20240101_000000" / "sub" / "b.txt"));
    EXPECT_TRUE(fs::exists(f.dst / "backup_20240102_000000"));
}

TEST(Reset, WipesSettingsAndBackupsAndKeepsTheRest) {
    Folders f;
    TempDir bin;
    AppHarness h(f.record(), system_now, nullptr, test::login_exe(bin / "salvadex", true));
    ASSERT_TRUE(h->startup_var());
    h->start_monitoring();
    ASSERT_NE(h->file_observer(), nullptr);
    h->window().progress_bar->set_progress(40);
    h->scheduler().schedule_next_backup();  // a countdown runs
    ASSERT_TRUE(h->scheduler().tick_pending());
    // The user's own folders beside the backups, and a file with a backup folder's name.
    const std::vector<std::string> users = {"backup_foto", "backup_2024", "backup_20240101_00000x"};
    for (const std::string& name : users) test::write_file(f.dst / name / "foto.jpg", name);
    test::write_file(f.dst / "backup_20240106_000000", "file");
    // The program's own records of its backup folders, beside them.
    test::write_file(f.dst / ".salvadex" / "backup_20240101_000000.seen", "salvadex-seen 1\n");
    test::write_file(f.dst / ".salvadex" / "removing" / "backup_20231231_000000" / "half.txt", "h");
    h.dialogs().yes_no_answer = true;

    h->window().reset_btn->click();

    ASSERT_EQ(h.dialogs().calls.size(), 2u);
    EXPECT_EQ(h.dialogs().calls[1].kind, "info");
    EXPECT_EQ(h.dialogs().calls[1].title, "Reset Completato");
    EXPECT_EQ(h.dialogs().calls[1].text, kDone);

    // Backup folders gone; everything else in the destination, and the destination, stays.
    EXPECT_FALSE(fs::exists(f.dst / "backup_20240101_000000"));
    EXPECT_FALSE(fs::exists(f.dst / "backup_20240102_000000"));
    EXPECT_FALSE(fs::exists(f.dst / ".salvadex"));
    EXPECT_EQ(test::read_file(f.dst / "other" / "keep.txt"), "k");
    EXPECT_EQ(test::read_file(f.dst / "backup_notes.txt"), "n");
    EXPECT_EQ(test::read_file(f.src / "a.txt"), "a");
    for (const std::string& name : users) EXPECT_EQ(test::read_file(f.dst / name / "foto.jpg"), name);
    EXPECT_EQ(test::read_file(f.dst / "backup_20240106_000000"), "file");

    // The defaults, with the start-at-login flag of the window, which stays registered.
    EXPECT_EQ(h.stored(), defaults_with_startup(true));
    EXPECT_EQ(h->config().snapshot(), defaults_with_startup(true));
    EXPECT_TRUE(h->startup_var());
    EXPECT_EQ(h->window().startup_btn->text(), QString::fromUtf8(captions::startup_on));
    EXPECT_TRUE(fs::exists(test::autostart_entry()));

    EXPECT_TRUE(h->window().source_entry->text().isEmpty());
    EXPECT_TRUE(h->window().dest_entry->text().isEmpty());
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::start));
    EXPECT_TRUE(h->window().main_btn->isEnabled());
    EXPECT_EQ(h->status_text(), "Pronto per il backup");
    EXPECT_EQ(h->status_style(), StatusStyle::plain);
    EXPECT_EQ(h->window().backup_interval_btn->text(), QString::fromUtf8(captions::interval_initial));
    EXPECT_EQ(h->window().backup_limit_btn->text(), QString::fromUtf8(captions::limit_initial));
    EXPECT_DOUBLE_EQ(h->progress_value(), 40);

    EXPECT_FALSE(h->state().backup_running);
    EXPECT_FALSE(h->state().backup_scheduled);
    EXPECT_FALSE(h->state().monitoring_enabled);
    EXPECT_EQ(h->file_observer(), nullptr);
    EXPECT_EQ(h->state().current_backup_folder(), std::nullopt);
    EXPECT_TRUE(h->state().is_first_backup());
    EXPECT_EQ(h->state().last_backup_time(), std::nullopt);
    EXPECT_EQ(h->scheduler().timer_start_time(), std::nullopt);
    EXPECT_FALSE(h->scheduler().tick_pending());
    EXPECT_FALSE(any_line_starts(h.log_lines_but_icons(), "Errore"));

    // The countdown has ended and no watcher comes back with empty folder fields.
    QTest::qWait(1300);
    EXPECT_EQ(h->status_text(), "Pronto per il backup");
    EXPECT_FALSE(h->scheduler().tick_pending());
    EXPECT_EQ(h->file_observer(), nullptr);
}

// A folder that is the source or holds it stays, and so does what a backup_ link points at.
TEST(Reset, SparesTheSourceAndNeverGoesThroughALink) {
    struct Case {
        const char* name;
        const char* source;  // below the destination
        const char* kept_backup;
    } cases[] = {
        {"source is a backup folder", "backup_20240103_000000", "backup_20240103_000000"},
        {"source inside a backup folder", "backup_20240104_000000/inner/src", "backup_20240104_000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        const fs::path source = f.dst / c.source;
        test::write_file(source / "mine.txt", "m");
        test::write_file(f.data / "outside" / "o.txt", "o");
        fs::create_directory_symlink(f.data / "outside", f.dst / "backup_20240105_000000");
        Json record = f.record();
        record["source_folder"] = source.string();
        AppHarness h(record);
        h.dialogs().yes_no_answer = true;

        h->reset_complete();

        EXPECT_EQ(test::read_file(source / "mine.txt"), "m");
        EXPECT_TRUE(fs::is_directory(f.dst / c.kept_backup));
        EXPECT_TRUE(any_line_starts(h.log_lines_but_icons(), kSpared + (f.dst / c.kept_backup).string()));
        EXPECT_TRUE(fs::is_symlink(f.dst / "backup_20240105_000000"));
        EXPECT_EQ(test::read_file(f.data / "outside" / "o.txt"), "o");
        EXPECT_FALSE(fs::exists(f.dst / "backup_20240101_000000"));
        EXPECT_FALSE(fs::exists(f.dst / "backup_20240102_000000"));
        EXPECT_FALSE(any_line_starts(h.log_lines_but_icons(), "Errore"));
        EXPECT_EQ(h.dialogs().calls.back().text, kDone);
    }
}

// A failure of the removal is only logged: the other steps are done and the reset reports success.
TEST(Reset, RemovalFailureIsLoggedAndTheResetGoesOn) {
    struct Case {
        const char* name;
        const char* destination;  // below the data folder
        bool stuck;               // a file in backup_20240101_000000 that cannot be removed
        bool logged;
    } cases[] = {
        {"destination names nothing", "nowhere", false, false},
        {"destination is a file", "dst/backup_notes.txt", false, true},
        {"an item that cannot be removed", "dst", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        test::Immutable stuck(f.dst / "backup_20240101_000000" / "sub" / "b.txt");
        if (c.stuck && !stuck.set()) GTEST_SKIP() << "chattr +i is not available here";
        Json record = f.record();
        record["destination_folder"] = (f.data / c.destination).string();
        AppHarness h(record);
        h.dialogs().yes_no_answer = true;

        h->reset_complete();
        // The folder left the backup names before its removal began: the file stuck on the way.
        const fs::path stuck_now = f.dst / ".salvadex" / "removing" / "backup_20240101_000000" / "sub" / "b.txt";
        test::Immutable moved(stuck_now);
        if (c.stuck) moved.set();  // so that it is given back at the end

        const std::vector<std::string> lines = h.log_lines_but_icons();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(any_line_starts(lines, "Errore nell'eliminare i backup: "));
        } else {
            EXPECT_TRUE(lines.empty());
        }
        if (c.stuck) {
            EXPECT_TRUE(fs::exists(stuck_now));
            EXPECT_FALSE(fs::exists(f.dst / "backup_20240101_000000")) << "a half-emptied backup folder stayed";
        }
        ASSERT_EQ(h.dialogs().calls.size(), 2u);
        EXPECT_EQ(h.dialogs().calls[1].text, kDone);
        EXPECT_EQ(h.stored(), defaults_with_startup(false));
    }
}

// A worker that keeps copying into its backup folder until told to stop, then, like a real run,
// makes its last copy and its last write of the record a moment later, and only then reports.
class SlowRun {
public:
    WorkerStarter starter() {
        return [this](WorkerLink link, std::string, std::string destination) {
            thread_ = std::thread([this, link = std::move(link), destination] {
                const fs::path folder = fs::path(destination) / "backup_20240105_000000";
                while (link.state->backup_running) {
                    test::write_file(folder / ("f" + std::to_string(copies_++)), "x");
                    std::this_thread::sleep_for(5ms);
                }
                std::this_thread::sleep_for(300ms);
                test::write_file(folder / "last", "x");
                link.config->set("last_backup", "2024-01-05T00:00:00");
                link.config->save_config();
                link.channel->post(0, [on_report = link.on_report] {
                    on_report(false, "Backup fermato dall'utente", std::nullopt);
                });
            });
            return thread_.get_id();
        };
    }
    int copies() const { return copies_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    ~SlowRun() { join(); }

private:
    std::thread thread_;
    std::atomic<int> copies_{0};
};

TEST(Reset, RunInProgressEndsBeforeAnyFolderIsRemoved) {
    Folders f;
    SlowRun run;
    AppHarness h(f.record(), system_now, run.starter());
    h->start_monitoring();
    h->run_immediate_backup();
    ASSERT_TRUE(h->worker_active());
    ASSERT_TRUE(wait_until([&] { return run.copies() >= 3; }));
    h.dialogs().yes_no_answer = true;

    h->reset_complete();
    run.join();

    EXPECT_FALSE(h->worker_active());
    EXPECT_FALSE(fs::exists(f.dst / "backup_20240105_000000")) << "the run's last copy came after the removal";
    EXPECT_FALSE(fs::exists(f.dst / "backup_20240101_000000"));
    EXPECT_EQ(h.stored(), defaults_with_startup(false)) << "the run's last write came after the record's reset";
    EXPECT_FALSE(any_line_starts(h.log_lines_but_icons(), "Errore"));
    // The run's report was handled first; the reset's idle look is what stays.
    EXPECT_EQ(h->status_text(), "Pronto per il backup");
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::start));
    ASSERT_EQ(h.dialogs().calls.size(), 2u);
    EXPECT_EQ(h.dialogs().calls[1].text, kDone);
    EXPECT_EQ(h->file_observer(), nullptr);
}

// A run that completes before it notices the stop reports success while the reset waits for
// it, and that report schedules the next run: the reset still ends with both run flags false,
// so the next press of the button starts a run and closing stores no schedule.
TEST(Reset, ARunThatCompletesDuringTheWaitLeavesNothingScheduled) {
    for (const bool close_after : {false, true}) {
        SCOPED_TRACE(close_after ? "closed after the reset" : "button pressed after the reset");
        Folders f;
        Json record = f.record();
        record["backup_scheduled"] = true;  // as the previous closing stored it: repetition on
        test::HeldRuns held;
        held.hold();
        AppHarness h(record, system_now, held.starter());
        const std::shared_ptr<void> end_held(nullptr, [&](void*) { held.end_all(h.app()); });
        h->run_immediate_backup();
        ASSERT_EQ(held.started(), 1u);
        h.dialogs().yes_no_answer = true;
        // The run's success comes in while the question is up: it is handled during the wait.
        h.dialogs().while_shown = [&](const test::DialogCall& call) {
            if (call.kind == "ask_yes_no_warning") held.report(0, true, "Backup completato");
        };

        h->reset_complete();

        EXPECT_FALSE(h->worker_active());
        EXPECT_FALSE(h->state().backup_running);
        EXPECT_FALSE(h->state().backup_scheduled);
        EXPECT_FALSE(h->scheduler().tick_pending());
        EXPECT_FALSE(h->scheduler().next_run_trigger_pending());
        EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::start));
        EXPECT_EQ(h.dialogs().calls.back().text, kDone);

        if (close_after) {
            h->on_closing();
            EXPECT_EQ(h.stored()["backup_scheduled"], false);
            EXPECT_EQ(h.stored()["backup_running"], false);
            continue;
        }
        h->window().source_entry->setText(QString::fromStdString(f.src.string()));
        h->window().dest_entry->setText(QString::fromStdString(f.dst.string()));
        h->window().main_btn->click();
        EXPECT_EQ(held.started(), 2u) << "the press stopped instead of starting";
        EXPECT_TRUE(h->state().backup_running);
    }
}

// The same with the real worker, stopped in the middle of its copies.
TEST(Reset, RealRunInProgressIsStoppedAndAwaited) {
    Folders f;
    for (int i = 0; i < 2000; ++i) test::write_file(f.src / ("d" + std::to_string(i % 20)) / std::to_string(i), "x");
    AppHarness h(f.record());
    h->start_backup();
    ASSERT_TRUE(wait_until([&] { return h->status_text().startsWith("File: "); }));
    h.dialogs().yes_no_answer = true;

    h->reset_complete();

    EXPECT_FALSE(h->worker_active());
    EXPECT_FALSE(any_line_starts(h.log_lines_but_icons(), "Errore"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(f.dst)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"backup_notes.txt", "other"}));
    EXPECT_EQ(h.stored(), defaults_with_startup(false));
    EXPECT_EQ(h.dialogs().calls.back().text, kDone);
}

// The configuration file cannot be deleted: the flags are cleared and the watcher stopped, the
// rest stays as it was, and the failure is shown.
TEST(Reset, ConfigFileThatCannotBeDeletedEndsTheReset) {
    Folders f;
    AppHarness h(f.record());
    h->start_monitoring();
    ASSERT_NE(h->file_observer(), nullptr);
    h->state().backup_scheduled = true;
    const Json record = h->config().snapshot();
    test::Immutable locked(h.dir().path());
    if (!locked.set()) GTEST_SKIP() << "chattr +i is not available here";
    h.dialogs().yes_no_answer = true;

    h->reset_complete();

    ASSERT_EQ(h.dialogs().calls.size(), 2u);
    EXPECT_EQ(h.dialogs().calls[1].kind, "error");
    EXPECT_EQ(h.dialogs().calls[1].title, "Errore");
    EXPECT_TRUE(h.dialogs().calls[1].text.startsWith("Errore durante il reset: "));
    EXPECT_TRUE(h.dialogs().calls[1].text.contains(QString::fromStdString(h.config_path().string())));
    EXPECT_FALSE(h->state().backup_scheduled);
    EXPECT_FALSE(h->state().monitoring_enabled);
    EXPECT_EQ(h->file_observer(), nullptr);
    EXPECT_EQ(h->config().snapshot(), record);
    EXPECT_TRUE(fs::exists(h.config_path()));
    EXPECT_TRUE(fs::exists(f.dst / "backup_20240101_000000" / "sub" / "b.txt"));
    EXPECT_EQ(h->window().source_entry->text().toStdString(), f.src.string());
    EXPECT_EQ(h->window().dest_entry->text().toStdString(), f.dst.string());
}

}  // namespace
}  // namespace salvadex
