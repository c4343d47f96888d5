// The main button and a run's report, from every run-control state: run flags, main button,
// status text and style, stored keys, countdown posts and message boxes.
#include <filesystem>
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
using test::HeldRuns;
using test::TempDir;

// toggle: toggle_backup called directly, as a caller other than the (disabled) button would;
// trigger: run_immediate_backup, as the countdown's zero, the next-run trigger or the start-up run.
// report_skipped, report_kept: a run that went to its end with items it could not copy, or whose
// older copy it kept.
enum class Event { press, toggle, trigger, report_ok, report_failed, report_stopped, report_skipped, report_kept };

// These point at the shared captions instead of repeating their text, so rewording a caption does
// not touch the table.
const char* const kStart = captions::start;
const char* const kRunning = captions::running;
const char* const kStop = captions::stop;
// Stands for a value that depends on the clock, such as timer_start_time after a success, and so
// cannot be written as a fixed text. The check loop in the test looks for this marker before it
// compares values.
constexpr const char* kSet = "<any date-time text>";  // stored value: a non-empty text
// The table is built before a row has its temporary folder, so the real path cannot appear in it.
// The resolve lambda in the test swaps this text for dst/backup_20240101_101010 under that row's
// folder, in the stored keys and in the expected ones alike.
constexpr const char* kKeptFolder = "<kept backup folder>";  // an existing backup folder
// Serves both as the text handed to backup_completed and as the expected status, so the report has
// to reach the status line word for word.
constexpr const char* kSkippedReport = "Backup completato con errori: 2 elementi non copiati, ad esempio /data/a.txt";
constexpr const char* kKeptReport =
    "Backup completato con errori: 1 elementi non aggiornati: tenuta la copia precedente, ad esempio /data/b.txt";

// Rows are filled by position, so a field added in the middle shifts every value after it. A new
// field belongs at the end with a default, as exp_held_runs has, and the existing rows then stay
// valid.
struct RunCase {
    // Becomes part of the test's name through the generator at the end, so it must be unique in
    // the table and made of letters, digits and underscores.
    const char* name;
    // Before.
    bool running;
    bool scheduled;
    const char* caption;
    bool enabled;
    const char* status;
    // The test adds the two folder keys, so a row lists just what matters to its transition. A
    // stored backup_scheduled is independent of the flag above: with the flag false and the key
    // true, a successful report still schedules the next run.
    Json stored;                                   // keys in the file at start-up
    std::function<void(SalvadexApp&, HeldRuns&)> setup;  // more state, after the flags
    Event event;
    // After.
    bool exp_running;
    bool exp_scheduled;
    const char* exp_caption;
    bool exp_enabled;
    const char* exp_status;
    StatusStyle exp_style;
    Json exp_stored;  // subset of the file; kSet = non-empty text
    // The worker and the running flag are checked apart because they can disagree. A row that sets
    // the flag by hand expects running without a worker, while a stopped run that has not reported
    // yet expects a worker with the flag already false.
    bool exp_worker;
    // The countdown post and the next-run trigger are separate. A report of a finished run with
    // repetition arms both; a stop or a failure with backup_scheduled stored arms the countdown
    // alone; a stored backup_paused keeps both off.
    bool exp_tick;
    bool exp_trigger;
    const char* exp_dialog;  // text of the one error box, or nullptr for none
    std::size_t exp_held_runs = 0;  // runs started while the setup held the worker
};

// A start asks for a new folder and forgets the current one. It also lifts the pause:
// after_stopped_report_press_starts begins with backup_paused true and must end with false.
const Json kStartedKeys = {{"backup_running", true},        {"force_new_backup_folder", true},
                           {"current_backup_folder", nullptr}, {"is_first_backup", true},
                           {"backup_paused", false}};
// The folder keys are absent here because a stop must leave them as they were; the rows that check
// this use kKeptAfterStop.
const Json kStoppedKeys = {{"backup_running", false},
                           {"backup_interrupted_by_restart", false},
                           {"timer_start_time", nullptr}};
// The first three values are the opposite of those in kStoppedKeys, so a stop that wrote nothing
// would fail its row. The same set is also expected unchanged where the press must have no effect.
const Json kRunKeysBefore = {{"backup_running", true},
                             {"backup_interrupted_by_restart", true},
                             {"timer_start_time", "2024-05-01T10:00:00"},
                             {"current_backup_folder", nullptr},
                             {"force_new_backup_folder", false}};

// Gives the row a real pending countdown and trigger, which the press then has to withdraw;
// setting the flags alone would leave nothing to withdraw.
void waiting_for_next_run(SalvadexApp& app, HeldRuns&) { app.scheduler().schedule_next_backup(); }

// A triggered run that the user has stopped and whose report has not arrived yet.
void stopped_run_winding_down(SalvadexApp& app, HeldRuns& held) {
    // Holding has to begin before the run is started, so that this run stays open without
    // reporting and is counted in exp_held_runs.
    held.hold();
    app.run_immediate_backup();
    // The stop clears both flags at once, yet the worker stays active because the run has not
    // reported. That gap is what the rows using this setup examine.
    app.stop_backup();
}

// Then the main button is pressed again: the start waits for that report.
void start_waiting_for_stopped_run(SalvadexApp& app, HeldRuns& held) {
    stopped_run_winding_down(app, held);
    // Relies on the stop having left the button enabled with the start caption. The click then
    // disables it and shows the running caption, although backup_running remains false until the
    // waiting run really begins.
    app.window().main_btn->click();
}

void waiting_start_cancelled(SalvadexApp& app, HeldRuns& held) {
    start_waiting_for_stopped_run(app, held);
    // The button is disabled while the start waits, so a click would do nothing; calling
    // toggle_backup directly is how the second stop gets through.
    app.toggle_backup();
}

// What the previous run left in the record; a start must not write over it before the stopped
// run has reported.
const Json kKeptKeys = {{"current_backup_folder", kKeptFolder},
                        {"is_first_backup", false},
                        {"force_new_backup_folder", false},
                        {"backup_paused", true}};

// Takes the base by value, so the shared constant passed in is not altered. On a key present in
// both, the value from more wins.
Json with(Json keys, const Json& more) {
    for (const auto& [key, value] : more.items()) keys[key] = value;
    return keys;
}

// The two sets share no key, so this holds all seven: the four record keys untouched and the three
// a stop writes. It must be defined after both, since constants in one file are initialised in
// order of definition.
const Json kKeptAfterStop = with(kKeptKeys, kStoppedKeys);

// The flags, not the caption, decide what a press does: after_stopped_report_press_starts shows
// the stop caption with both flags false and must start, while after_failed_run_press_stops has
// the same caption with scheduled true and must stop. Rows with a setup describe the state before
// that setup runs, so their running and scheduled columns are not what the event meets. In the
// waiting-start rows, for example, both are true at first and false by the time the event comes.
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
    // A run finished with skipped items: the repetition goes on as after a success (also when the
    // previous closing did not store it), the report stays in the status line, no box.
    {"skipped_items_with_repetition_waits", true, true, kRunning, false, "File: z.txt", kRunKeysBefore, nullptr,
     Event::report_skipped, false, true, kStop, true, kSkippedReport, StatusStyle::error,
     {{"backup_running", false}, {"timer_start_time", kSet}}, false, true, true, nullptr},
    {"kept_older_copy_with_repetition_waits", true, true, kStop, true, "File: z.txt", kRunKeysBefore, nullptr,
     Event::report_kept, false, true, kStop, true, kKeptReport, StatusStyle::error,
     {{"backup_running", false}, {"timer_start_time", kSet}}, false, true, true, nullptr},
    {"skipped_items_with_stored_repetition_schedules", true, false, kStop, true, "", {{"backup_scheduled", true}},
     nullptr, Event::report_skipped, false, true, kStop, true, kSkippedReport, StatusStyle::error,
     {{"timer_start_time", kSet}}, false, true, true, nullptr},
    {"skipped_items_paused_arms_nothing", true, true, kRunning, false, "", {{"backup_paused", true}}, nullptr,
     Event::report_skipped, false, true, kStop, true, kSkippedReport, StatusStyle::error,
     {{"backup_running", false}, {"timer_start_time", nullptr}}, false, false, false, nullptr},
    {"skipped_items_without_repetition", true, false, kStop, true, "", Json::object(), nullptr,
     Event::report_skipped, false, false, kStop, true, kSkippedReport, StatusStyle::error,
     {{"backup_running", false}, {"timer_start_time", nullptr}}, false, false, false, nullptr},
    {"stopped_run_report_shows_no_box", false, false, kStart, true, "Backup fermato - Cartella mantenuta",
     Json::object(), nullptr, Event::report_stopped, false, false, kStop, true, "Errore durante il backup",
     StatusStyle::error, {{"backup_running", false}}, false, false, false, nullptr},
    // A start asked while a stopped run still winds down.
    {"press_while_stopped_run_winds_down_waits_for_its_report", true, true, kStop, true, "File: a.txt", kKeptKeys,
     stopped_run_winding_down, Event::press, false, false, kRunning, false, "Backup fermato - Cartella mantenuta",
     StatusStyle::info, kKeptAfterStop, true, false, false, nullptr, 1},
    {"waiting_start_button_cannot_be_pressed", true, true, kStop, true, "File: a.txt", kKeptKeys,
     start_waiting_for_stopped_run, Event::press, false, false, kRunning, false,
     "Backup fermato - Cartella mantenuta", StatusStyle::info, kKeptAfterStop, true, false, false, nullptr, 1},
    {"trigger_while_start_waits_is_dropped", true, true, kStop, true, "File: a.txt", kKeptKeys,
     start_waiting_for_stopped_run, Event::trigger, false, false, kRunning, false,
     "Backup fermato - Cartella mantenuta", StatusStyle::info, kKeptAfterStop, true, false, false, nullptr, 1},
    {"stopped_report_starts_the_waiting_run", true, true, kStop, true, "File: a.txt", kKeptKeys,
     start_waiting_for_stopped_run, Event::report_stopped, true, true, kRunning, false, "Backup in corso...",
     StatusStyle::info, kStartedKeys, true, false, false, nullptr, 2},
    {"failed_report_shows_its_box_then_starts_the_waiting_run", true, true, kStop, true, "File: a.txt",
     kKeptKeys, start_waiting_for_stopped_run, Event::report_failed, true, true, kRunning, false,
     "Backup in corso...", StatusStyle::info, kStartedKeys, true, false, false,
     "Errore durante il backup: disco pieno", 2},
    {"skipped_items_report_starts_the_waiting_run_without_a_box", true, true, kStop, true, "File: a.txt",
     kKeptKeys, start_waiting_for_stopped_run, Event::report_skipped, true, true, kRunning, false,
     "Backup in corso...", StatusStyle::info, kStartedKeys, true, false, false, nullptr, 2},
    {"successful_report_starts_the_waiting_run_without_a_countdown", true, true, kStop, true, "File: a.txt",
     kKeptKeys, start_waiting_for_stopped_run, Event::report_ok, true, true, kRunning, false,
     "Backup in corso...", StatusStyle::info, kStartedKeys, true, false, false, nullptr, 2},
    {"waiting_start_with_stored_scheduled_rearms_the_countdown", true, true, kStop, true, "File: a.txt",
     {{"backup_scheduled", true}}, start_waiting_for_stopped_run, Event::report_stopped, true, true, kRunning,
     false, "Backup in corso...", StatusStyle::info, kStartedKeys, true, true, false, nullptr, 2},
    {"second_stop_cancels_the_waiting_start", true, true, kStop, true, "File: a.txt", kKeptKeys,
     start_waiting_for_stopped_run, Event::toggle, false, false, kStart, true,
     "Backup fermato - Cartella mantenuta", StatusStyle::info, kKeptAfterStop, true, false, false, nullptr, 1},
    {"report_after_a_cancelled_start_is_an_ordinary_stop_report", true, true, kStop, true, "File: a.txt",
     kKeptKeys, waiting_start_cancelled, Event::report_stopped, false, false, kStop, true,
     "Errore durante il backup", StatusStyle::error, {{"backup_running", false}, {"backup_paused", true}}, false,
     false, false, nullptr, 1},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of RunCase. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunControlTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunControlTable, Transition) {
    const RunCase& c = GetParam();
    // Declared first so that it is destroyed last, after the harness and the runs that use its
    // files.
    TempDir data;
    test::write_file(data / "src" / "a.txt", "alpha");
    test::write_file(data / "src" / "sub" / "b.txt", "beta");
    const std::string kept_folder = (data / "dst" / "backup_20240101_101010").string();
    // Values other than the placeholder, including null and booleans, pass through unchanged.
    const auto resolve = [&](const Json& value) { return value == kKeptFolder ? Json(kept_folder) : value; };
    Json record = Json::object();
    for (const auto& [key, value] : c.stored.items()) record[key] = resolve(value);
    // The folder is created just for rows that name it, since they stand for a record whose backup
    // folder still exists. A missing or null key gives null, which does not match.
    if (record.value("current_backup_folder", Json()) == kept_folder) std::filesystem::create_directories(kept_folder);
    // A start with empty folder fields ends in a warning box, so every row gets both folders, with
    // real files in the source for the rows that begin a run.
    record["source_folder"] = (data / "src").string();
    record["destination_folder"] = (data / "dst").string();
    // Outlives the harness, which takes its starter. The guard declared after the harness is
    // destroyed before it, so held runs are ended while the controller still exists.
    HeldRuns held;
    AppHarness h(record, system_now, held.starter());
    SalvadexApp& app = h.app();
    // Held runs still waited for are reported before the controller goes.
    const std::shared_ptr<void> end_held(nullptr, [&](void*) { held.end_all(app); });

    // Set after construction, so the row decides the flags whatever start-up made of the stored
    // keys.
    app.state().backup_running = c.running;
    app.state().backup_scheduled = c.scheduled;
    app.set_main_button(QString::fromUtf8(c.caption), c.enabled);
    app.set_status(QString::fromUtf8(c.status));
    // Comes after the flags, button and status, because the setups act on that state and change
    // it. Rows that pass nullptr have an empty function and skip this.
    if (c.setup) c.setup(app, held);
    // Drops boxes from start-up and setup, so that the check at the end counts those of the event
    // alone.
    h.dialogs().calls.clear();

    switch (c.event) {
        // Qt ignores click() on a disabled button. The rows named "cannot" depend on this to show
        // that nothing changes.
        case Event::press: app.window().main_btn->click(); break;
        case Event::toggle: app.toggle_backup(); break;
        case Event::trigger: app.run_immediate_backup(); break;
        case Event::report_ok: app.backup_completed(true, "Nuova cartella backup creata! 2 elementi copiati in x"); break;
        // This report and the three below all pass false; the text alone tells them apart. This
        // one opens the error box.
        case Event::report_failed: app.backup_completed(false, "Errore durante il backup: disco pieno"); break;
        // Same flag as a failure, but the text of a user's stop must give the error status without
        // a box.
        case Event::report_stopped: app.backup_completed(false, "Backup fermato dall'utente"); break;
        // The run reached its end, so despite the false flag the repetition continues as after a
        // success and no box appears.
        case Event::report_skipped: app.backup_completed(false, kSkippedReport); break;
        case Event::report_kept: app.backup_completed(false, kKeptReport); break;
    }

    // The test body does not wait between the event and these checks, so they see what the call
    // itself left behind, not the later outcome of a started run.
    EXPECT_EQ(app.state().backup_running.load(), c.exp_running);
    EXPECT_EQ(app.state().backup_scheduled.load(), c.exp_scheduled);
    EXPECT_EQ(app.window().main_btn->text(), QString::fromUtf8(c.exp_caption));
    EXPECT_EQ(app.window().main_btn->accessibleName(), QString::fromUtf8(c.exp_caption));
    EXPECT_EQ(app.window().main_btn->isEnabled(), c.exp_enabled);
    EXPECT_EQ(app.status_text(), QString::fromUtf8(c.exp_status));
    // Compared apart from the text because the same status can carry different styles: "Backup in
    // corso..." is plain after an ordinary start and info when a waiting start begins.
    EXPECT_EQ(app.status_style(), c.exp_style);
    EXPECT_EQ(app.worker_active(), c.exp_worker);
    EXPECT_EQ(app.scheduler().tick_pending(), c.exp_tick);
    EXPECT_EQ(app.scheduler().next_run_trigger_pending(), c.exp_trigger);
    // 1 means that just the stopped run was started, 2 that the waiting start began as well. Rows
    // that never hold expect 0 even when they start a run.
    EXPECT_EQ(held.started(), c.exp_held_runs);

    const Json file = h.stored();
    for (const auto& [key, expected] : c.exp_stored.items()) {
        if (expected == kSet) {
            EXPECT_TRUE(file[key].is_string() && !file[key].get<std::string>().empty()) << key << ": " << file[key];
        } else {
            EXPECT_EQ(file[key], resolve(expected)) << key;
        }
    }

    if (c.exp_dialog) {
        // Has to be an ASSERT because the lines below index the first call. Its early return still
        // runs the guard that ends the held runs.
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
