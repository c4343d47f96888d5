// The main button and a run's report, from every run-control state: run flags, main button,
// status text and style, stored keys, countdown posts and message boxes.
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

using test::AppHarness;
using test::TempDir;

enum class Event { press, report_ok, report_failed, report_stopped };

const char* const kStart = captions::start;
const char* const kRunning = captions::running;
const char* const kStop = captions::stop;
constexpr const char* kSet = "<any date-time text>";  // stored value: a non-empty text

struct RunCase {
    const char* name;
    // Before.
    bool running;
    bool scheduled;
    const char* caption;
    bool enabled;
    const char* status;
    Json stored;                                   // keys in the file at start-up
    std::function<void(SalvadexApp&)> setup;       // more state, after the flags
    Event event;
    // After.
    bool exp_running;
    bool exp_scheduled;
    const char* exp_caption;
    bool exp_enabled;
    const char* exp_status;
    StatusStyle exp_style;
    Json exp_stored;  // subset of the file; kSet = non-empty text
    bool exp_worker;
    bool exp_tick;
    bool exp_trigger;
    const char* exp_dialog;  // text of the one error box, or nullptr for none
};

const Json kStartedKeys = {{"backup_running", true},        {"force_new_backup_folder", true},
                           {"current_backup_folder", nullptr}, {"is_first_backup", true},
                           {"backup_paused", false}};
const Json kStoppedKeys = {{"backup_running", false},
                           {"backup_interrupted_by_restart", false},
                           {"timer_start_time", nullptr}};
const Json kRunKeysBefore = {{"backup_running", true},
                             {"backup_interrupted_by_restart", true},
                             {"timer_start_time", "2024-05-01T10:00:00"},
                             {"current_backup_folder", nullptr},
                             {"force_new_backup_folder", false}};

void waiting_for_next_run(SalvadexApp& app) { app.scheduler().schedule_next_backup(); }

const RunCase kCases[] = {
    {"idle_press_starts", false, false, kStart, true, "Pronto per il backup", Json::object(), nullptr,
     Event::press, true, true, kRunning, false, "Backup in corso...", StatusStyle::plain, kStartedKeys,
     true, false, false, nullptr},
    {"after_stopped_report_press_starts", false, false, kStop, true, "Errore durante il backup",
     {{"backup_paused", true}}, nullptr, Event::press, true, true, kRunning, false, "Backup in corso...",
     StatusStyle::plain, kStartedKeys, true, false, false, nullptr},
    {"first_run_button_cannot_stop", true, true, kRunning, false, "Backup in corso...", kRunKeysBefore,
     nullptr, Event::press, true, true, kRunning, false, "Backup in corso...", StatusStyle::plain,
     kRunKeysBefore, false, false, false, nullptr},
    {"triggered_run_press_stops", true, true, kStop, true, "File: a.txt", kRunKeysBefore, nullptr,
     Event::press, false, false, kStart, true, "Backup fermato - Cartella mantenuta", StatusStyle::info,
     kStoppedKeys, false, false, false, nullptr},
    {"waiting_press_stops_and_withdraws_countdown_and_trigger", false, false, kStart, true, "",
     kRunKeysBefore, waiting_for_next_run, Event::press, false, false, kStart, true,
     "Backup fermato - Cartella mantenuta", StatusStyle::info, kStoppedKeys, false, false, false, nullptr},
    {"restored_as_running_press_stops", true, false, kStop, true, "Backup ripristinato - In corso...",
     kRunKeysBefore, nullptr, Event::press, false, false, kStart, true,
     "Backup fermato - Cartella mantenuta", StatusStyle::info, kStoppedKeys, false, false, false, nullptr},
    {"after_failed_run_press_stops", false, true, kStop, true, "Errore durante il backup", Json::object(),
     nullptr, Event::press, false, false, kStart, true, "Backup fermato - Cartella mantenuta",
     StatusStyle::info, kStoppedKeys, false, false, false, nullptr},
    {"stop_with_stored_scheduled_rearms_countdown", false, true, kStop, true, "",
     {{"backup_scheduled", true}}, nullptr, Event::press, false, false, kStart, true,
     "Backup fermato - Cartella mantenuta", StatusStyle::info, kStoppedKeys, false, true, false, nullptr},
    {"stop_with_stored_scheduled_but_paused_arms_nothing", false, true, kStop, true, "",
     {{"backup_scheduled", true}, {"backup_paused", true}}, nullptr, Event::press, false, false, kStart,
     true, "Backup fermato - Cartella mantenuta", StatusStyle::info, kStoppedKeys, false, false, false,
     nullptr},
    {"success_with_repetition_waits", true, true, kRunning, false, "File: z.txt", kRunKeysBefore, nullptr,
     Event::report_ok, false, true, kStop, true, "Prossimo backup tra 5m 0s", StatusStyle::success,
     {{"backup_running", false}, {"timer_start_time", kSet}}, false, true, true, nullptr},
    {"success_paused_shows_pause", true, true, kRunning, false, "", {{"backup_paused", true}}, nullptr,
     Event::report_ok, false, true, kStop, true, "Backup completato - In pausa", StatusStyle::success,
     {{"backup_running", false}, {"timer_start_time", nullptr}}, false, false, false, nullptr},
    {"success_without_repetition", true, false, kStop, true, "", Json::object(), nullptr, Event::report_ok,
     false, false, kStop, true, "Backup completato!", StatusStyle::success,
     {{"backup_running", false}, {"timer_start_time", nullptr}}, false, false, false, nullptr},
    {"success_with_stored_repetition_schedules", true, false, kStop, true, "", {{"backup_scheduled", true}},
     nullptr, Event::report_ok, false, true, kStop, true, "Prossimo backup tra 5m 0s",
     StatusStyle::success, {{"timer_start_time", kSet}}, false, true, true, nullptr},
    {"failure_shows_error_box", true, true, kStop, true, "", kRunKeysBefore, nullptr, Event::report_failed,
     false, true, kStop, true, "Errore durante il backup", StatusStyle::error,
     {{"backup_running", false}, {"timer_start_time", nullptr}}, false, false, false,
     "Errore durante il backup: disco pieno"},
    {"failure_with_stored_scheduled_rearms_countdown", true, true, kStop, true, "",
     {{"backup_scheduled", true}}, nullptr, Event::report_failed, false, true, kStop, true,
     "Errore durante il backup", StatusStyle::error, {{"backup_running", false}}, false, true, false,
     "Errore durante il backup: disco pieno"},
    {"stopped_run_report_shows_no_box", false, false, kStart, true, "Backup fermato - Cartella mantenuta",
     Json::object(), nullptr, Event::report_stopped, false, false, kStop, true, "Errore durante il backup",
     StatusStyle::error, {{"backup_running", false}}, false, false, false, nullptr},
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunControlTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunControlTable, Transition) {
    const RunCase& c = GetParam();
    TempDir data;
    test::write_file(data / "src" / "a.txt", "alpha");
    test::write_file(data / "src" / "sub" / "b.txt", "beta");
    Json record = c.stored;
    record["source_folder"] = (data / "src").string();
    record["destination_folder"] = (data / "dst").string();
    AppHarness h(record);
    SalvadexApp& app = h.app();

    app.state().backup_running = c.running;
    app.state().backup_scheduled = c.scheduled;
    app.set_main_button(QString::fromUtf8(c.caption), c.enabled);
    app.set_status(QString::fromUtf8(c.status));
    if (c.setup) c.setup(app);
    h.dialogs().calls.clear();

    switch (c.event) {
        case Event::press: app.window().main_btn->click(); break;
        case Event::report_ok: app.backup_completed(true, "Nuova cartella backup creata! 2 elementi copiati in x"); break;
        case Event::report_failed: app.backup_completed(false, "Errore durante il backup: disco pieno"); break;
        case Event::report_stopped: app.backup_completed(false, "Backup fermato dall'utente"); break;
    }

    EXPECT_EQ(app.state().backup_running.load(), c.exp_running);
    EXPECT_EQ(app.state().backup_scheduled.load(), c.exp_scheduled);
    EXPECT_EQ(app.window().main_btn->text(), QString::fromUtf8(c.exp_caption));
    EXPECT_EQ(app.window().main_btn->accessibleName(), QString::fromUtf8(c.exp_caption));
    EXPECT_EQ(app.window().main_btn->isEnabled(), c.exp_enabled);
    EXPECT_EQ(app.status_text(), QString::fromUtf8(c.exp_status));
    EXPECT_EQ(app.status_style(), c.exp_style);
    EXPECT_EQ(app.worker_active(), c.exp_worker);
    EXPECT_EQ(app.scheduler().tick_pending(), c.exp_tick);
    EXPECT_EQ(app.scheduler().next_run_trigger_pending(), c.exp_trigger);

    const Json file = h.stored();
    for (const auto& [key, expected] : c.exp_stored.items()) {
        if (expected == kSet) {
            EXPECT_TRUE(file[key].is_string() && !file[key].get<std::string>().empty()) << key << ": " << file[key];
        } else {
            EXPECT_EQ(file[key], expected) << key;
        }
    }

    if (c.exp_dialog) {
        ASSERT_EQ(h.dialogs().calls.size(), 1u);
        EXPECT_EQ(h.dialogs().calls[0].kind, "error");
        EXPECT_EQ(h.dialogs().calls[0].title, "Errore");
        EXPECT_EQ(h.dialogs().calls[0].text, QString::fromUtf8(c.exp_dialog));
    } else {
        EXPECT_TRUE(h.dialogs().calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(States, RunControlTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex
