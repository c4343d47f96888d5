// Start-up (clean-up, restore, start-with-Windows text and run) and the run state written at
// closing.
#include <filesystem>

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

// Both folders must be usable for this path: writing a.txt creates the source, and the cut-off
// removal below creates the destination. Everything is checked straight after start_up with no
// wait in between, so the clean-up, the restored flag, the status text and the button caption all
// have to be in place when that call returns.
TEST(StartUp, ValidFoldersCleanUpMarkedBackupsAndRestoreTheRunState) {
    TempDir data;
    test::write_file(data / "src" / "a.txt", "a");
    // A removal cut off earlier, which the start-up finishes.
    const fs::path removing = data / "dst" / ".salvadex" / "removing" / "backup_20240101_000000";
    test::write_file(removing / "f.txt", "");
    AppHarness h(Json{{"source_folder", (data / "src").string()},
                      {"destination_folder", (data / "dst").string()},
                      {"backup_scheduled", true},
                      {"timer_start_time", "2024-01-01T00:00:00"}});
    h->start_up();
    EXPECT_TRUE(h->window().isVisible());
    EXPECT_FALSE(fs::exists(removing));
    EXPECT_TRUE(h->state().backup_scheduled) << "the stored countdown is restored";
    EXPECT_EQ(h->status_text(), "Backup ripristinato - Timer attivo");
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::stop));
}

// Only the source is missing. The destination exists, because writing the marked folder creates
// it, so a folder left in place shows that one bad path is enough to hold back both the clean-up
// and the stored countdown.
TEST(StartUp, MissingSourceRestoresNothingButStillShowsTheStartWithWindowsText) {
    TempDir data;
    const fs::path removing = data / "dst" / ".salvadex" / "removing" / "backup_20240101_000000";
    test::write_file(removing / "f.txt", "");
    AppHarness h(Json{{"source_folder", (data / "gone").string()},
                      {"destination_folder", (data / "dst").string()},
                      {"backup_scheduled", true},
                      {"startup_enabled", true}},
                 system_now, nullptr, test::login_exe(data / "bin" / "salvadex", true));
    h->start_up();
    EXPECT_TRUE(fs::exists(removing)) << "no clean-up without valid folders";
    EXPECT_FALSE(h->state().backup_scheduled);
    EXPECT_EQ(h->status_text(), "App avviata automaticamente con Windows");
    EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::start));
    // The start-up run comes three seconds after start_up, so 3300 ms goes just past it. qWait
    // keeps the event loop turning; with a plain sleep no timer could fire and the check below
    // would prove nothing.
    QTest::qWait(3300);
    EXPECT_FALSE(h->worker_active()) << "no start-up run without valid folders";
}

TEST(StartUp, StartWithWindowsRunsABackupThreeSecondsAfterStartUp) {
    TempDir data;
    test::write_file(data / "src" / "a.txt", "a");
    AppHarness h(Json{{"source_folder", (data / "src").string()},
                      {"destination_folder", (data / "dst").string()},
                      {"startup_enabled", true}},
                 system_now, nullptr, test::login_exe(data / "bin" / "salvadex", true));
    // Taken before start_up, so the measured time covers the whole delay wherever inside that call
    // it begins. The bound of 2900 ms leaves 100 ms for a timer that fires slightly early.
    const auto start = std::chrono::steady_clock::now();
    h->start_up();
    EXPECT_EQ(h->status_text(), "App avviata automaticamente con Windows");
    // The run has to be seen starting first: before it begins the worker is idle too, and the wait
    // for its end would succeed at once.
    ASSERT_TRUE(wait_until([&] { return h->worker_active() || h->state().backup_running; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
    EXPECT_EQ(h->status_text(), "Prossimo backup tra 5m 0s");
    // The test itself creates only the source, so this folder can only come from the run.
    EXPECT_TRUE(fs::exists(data / "dst"));
}

TEST(Closing, WritesTheRunStateAndHidesTheWindow) {
    const TimePoint now = *parse_iso("2024-06-01T12:30:15.250000");
    // The record is what is stored before start-up; running, scheduled and countdown are set on
    // the live program afterwards. Expected names just the keys that matter to the case, and other
    // keys in the file go unchecked. With running true, for example, the file must hold
    // backup_interrupted_by_restart true, and with a countdown it must hold the fixed time down to
    // its .250000 fraction.
    struct Case {
        const char* name;
        Json record;
        bool running;
        bool scheduled;
        bool countdown;  // a countdown started at `now`
        Json expected;
    } cases[] = {
        {"idle", Json::object(), false, false, false,
         {{"backup_running", false}, {"backup_scheduled", false}, {"timer_start_time", nullptr},
          {"backup_interrupted_by_restart", false}, {"start_minimized", false}, {"startup_enabled", false}}},
        {"waiting", Json::object(), false, true, true,
         {{"backup_running", false}, {"backup_scheduled", true}, {"timer_start_time", "2024-06-01T12:30:15.250000"},
          {"backup_interrupted_by_restart", false}}},
        {"first run from the button", {{"backup_running", true}}, true, true, false,
         {{"backup_running", true}, {"backup_scheduled", true}, {"backup_interrupted_by_restart", true},
          {"timer_start_time", nullptr}}},
        {"triggered run, flag left true earlier", {{"backup_interrupted_by_restart", true}}, true, true, false,
         {{"backup_running", true}, {"backup_interrupted_by_restart", true}}},
        {"stored startup flag is rewritten from the window", {{"startup_enabled", true}}, false, false, false,
         {{"startup_enabled", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h(c.record, [now] { return now; });
        h->start_up();
        // Set after start_up, so that nothing restored from the record can replace the values of
        // the case.
        h->state().backup_running = c.running;
        h->state().backup_scheduled = c.scheduled;
        if (c.countdown) h->scheduler().set_timer_start_time(now);
        // Gives closing a tick to cancel in each case; without it the tick_pending check could
        // pass with nothing ever armed.
        h->scheduler().arm_tick(1000);

        h->window().close();  // the close button goes through on_closing
        EXPECT_TRUE(h->closed());
        EXPECT_FALSE(h->window().isVisible());
        EXPECT_FALSE(h->scheduler().tick_pending());
        const Json file = h.stored();
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(file[key], value) << key;
    }
}

// Covers work queued before closing, which must be dropped, and work offered after it, which post
// refuses by returning 0.
TEST(Closing, NothingPostedRunsAfterClosing) {
    AppHarness h;
    h->start_up();
    h->state().backup_running = true;
    h->backup_completed(true, "ok");  // posts the style reset for 3000 ms later
    bool ran = false;
    // Still waiting when on_closing is called, since the event loop does not turn between the two.
    h->poster().post(10, [&] { ran = true; });
    h->on_closing();
    EXPECT_EQ(h->poster().post(0, [&] { ran = true; }), 0u);
    // Long enough for both the 10 ms and the 0 ms post to have fired had either survived.
    QTest::qWait(50);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace salvadex
