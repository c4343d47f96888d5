/*
 * Puts every combination in a table of stored run flags and countdown start into a fresh session,
 * calls restore_run_state, and compares the record, the scheduler's fields, the view and the
 * posted call with the expected row. Virtual time is then advanced to show what that posted call
 * does. The flags must be stored before the restore, and the list of pending calls is read before
 * time moves. A second test repeats two of the states with the backup paused.
 */
#include <gtest/gtest.h>

#include "scheduler_fixture.h"

namespace salvadex::test {
namespace {

// What timer_start_time holds in the record: JSON null, an empty text, a text that parses as a
// date, or a text that does not.
enum class T { null, empty_text, readable, unreadable };
// The single call the restore may leave in the poster, with its due time in milliseconds from the
// start of the session.
enum class Posted { none, tick_at_1000, resume_at_2000 };

// Statuses are compared as whole strings, so any change of wording in the scheduler fails the rows
// that use these.
const std::string running_status = "Backup ripristinato - In corso...";
const std::string timer_status = "Backup ripristinato - Timer attivo";

// One row: the inputs come first, then everything expected. r, i and s are stored as
// backup_running, backup_interrupted_by_restart and backup_scheduled.
struct RestoreCase {
    const char* name;
    // stored at the previous closing
    bool r, i, s;
    T t;
    // after the restore
    bool stored_r, stored_i;
    // Writes of the file. It is 1 exactly where r and i are both stored as true; the rows with 0
    // also show that store() alone writes nothing.
    int saves;
    // field_start_set is true only in 2a and 3a: the countdown is scheduled, its start is readable
    // and no run is restored as running.
    bool field_running, field_scheduled, field_start_set;
    std::string button;
    std::string status;
    bool info_style;
    Posted posted;
    bool startup_run;  // with start with Windows on and valid folders
};

TEST_F(ScheduleTest, RestoreTable) {
    using enum T;
    using enum Posted;
    // idle is also what View::status() returns when no status was ever set, so those rows accept a
    // restore that leaves the status alone.
    const std::string stop = stop_caption, start = start_caption, idle = initial_status;
    // clang-format off
    const RestoreCase cases[] = {
        // name        R      I      S      T           R'     I'    saves run    sched  start  button status          info   posted          startup run
        {"1",          true,  false, true,  readable,   true,  false, 0, true,  false, false, stop,  running_status, true,  resume_at_2000, true},
        {"1, no S",    true,  false, false, null,       true,  false, 0, true,  false, false, stop,  running_status, true,  resume_at_2000, true},
        {"2a",         true,  true,  true,  readable,   false, false, 1, false, true,  true,  stop,  timer_status,   true,  tick_at_1000,   false},
        {"2b",         true,  true,  true,  unreadable, false, false, 1, false, true,  false, stop,  idle,           true,  resume_at_2000, false},
        {"2c",         true,  true,  true,  null,       false, false, 1, false, true,  false, stop,  idle,           true,  resume_at_2000, true},
        {"2c, \"\"",   true,  true,  true,  empty_text, false, false, 1, false, true,  false, stop,  idle,           true,  resume_at_2000, true},
        {"2d",         true,  true,  false, readable,   false, false, 1, false, false, false, start, idle,           false, none,           true},
        {"3a",         false, true,  true,  readable,   false, true,  0, false, true,  true,  stop,  timer_status,   true,  tick_at_1000,   false},
        {"3b",         false, false, true,  unreadable, false, false, 0, false, true,  false, stop,  idle,           true,  resume_at_2000, false},
        {"3c",         false, false, true,  null,       false, false, 0, false, true,  false, stop,  idle,           true,  resume_at_2000, true},
        {"4",          false, false, false, readable,   false, false, 0, false, false, false, start, idle,           false, none,           true},
        {"4, I left",  false, true,  false, null,       false, true,  0, false, false, false, start, idle,           false, none,           true},
    };
    // clang-format on
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = open();
        // Two minutes into the default interval of five. After the tick at 1000 ms, 300 - 121 =
        // 179 seconds remain, which is the "2m 59s" expected below.
        const TimePoint stored_start = plus_ms(s->now(), -120000);
        s->store("backup_running", c.r);
        s->store("backup_interrupted_by_restart", c.i);
        s->store("backup_scheduled", c.s);
        switch (c.t) {
            case null: s->store("timer_start_time", nullptr); break;
            case empty_text: s->store("timer_start_time", ""); break;
            case readable: s->store("timer_start_time", format_iso(stored_start)); break;
            // Well formed, but February 2024 has 29 days, so the date itself must be rejected.
            case unreadable: s->store("timer_start_time", "2024-02-30T10:00:00"); break;
        }

        s->scheduler->restore_run_state();

        EXPECT_EQ(s->stored("backup_running"), c.stored_r);
        EXPECT_EQ(s->stored("backup_interrupted_by_restart"), c.stored_i);
        // The restore never rewrites this key, even in the rows where it clears the other two
        // flags.
        EXPECT_EQ(s->stored("backup_scheduled"), c.s);
        EXPECT_EQ(s->saves, c.saves);
        EXPECT_EQ(s->state.backup_running, c.field_running);
        EXPECT_EQ(s->state.backup_scheduled, c.field_scheduled);
        EXPECT_EQ(s->scheduler->timer_start_time().has_value(), c.field_start_set);
        // Guards the dereference: in the other rows the optional is empty.
        if (c.field_start_set) {
            EXPECT_EQ(*s->scheduler->timer_start_time(), stored_start);
        }
        EXPECT_EQ(s->view.button, c.button);
        EXPECT_TRUE(s->view.button_enabled);
        EXPECT_EQ(s->view.status(), c.status);
        EXPECT_EQ(s->view.info_style_calls, c.info_style ? 1 : 0);

        s->store("startup_enabled", true);
        // The answer is false where s is stored, the start is a non-empty text and no run is
        // restored as running. An unreadable start (2b, 3b) therefore counts as a countdown, while
        // null or empty text (2c, 3c) does not.
        EXPECT_EQ(s->scheduler->startup_run_needed(true), c.startup_run);
        EXPECT_FALSE(s->scheduler->startup_run_needed(false));
        s->store("startup_enabled", false);
        EXPECT_FALSE(s->scheduler->startup_run_needed(true));

        // The posted call, by when it falls due and by what it does.
        const auto pending = s->poster.pending();
        switch (c.posted) {
            case none:
                EXPECT_TRUE(pending.empty());
                // Long enough to pass both 1000 and 2000 ms, so a call posted by mistake would
                // show.
                s->poster.advance(5000);
                EXPECT_EQ(s->view.status(), c.status);
                EXPECT_TRUE(s->poster.pending().empty());
                break;
            case tick_at_1000:
                ASSERT_EQ(pending.size(), 1u);
                EXPECT_EQ(pending[0].due_ms, 1000);
                EXPECT_TRUE(s->scheduler->tick_pending());
                s->poster.advance(1000);  // goes on from the stored moment
                EXPECT_EQ(s->view.status(), "Prossimo backup tra 2m 59s");
                // A continued countdown lives on its tick alone; the separate trigger exists only
                // after a fresh countdown, as in the next case.
                EXPECT_FALSE(s->scheduler->next_run_trigger_pending());
                break;
            case resume_at_2000:
                ASSERT_EQ(pending.size(), 1u);
                EXPECT_EQ(pending[0].due_ms, 2000);
                EXPECT_FALSE(s->scheduler->tick_pending());
                // Stopping one millisecond short pins the moment: nothing may change before 2000
                // ms.
                s->poster.advance(1999);
                EXPECT_EQ(s->view.status(), c.status);
                s->poster.advance(1);  // resume_backup_timing: a fresh countdown of the full interval
                EXPECT_EQ(s->view.status(), "Prossimo backup tra 5m 0s");
                EXPECT_TRUE(s->scheduler->next_run_trigger_pending());
                EXPECT_TRUE(s->state.backup_scheduled);
                // Resuming the timing leaves a restored run marked as running (case 1).
                EXPECT_EQ(s->state.backup_running, c.field_running);
                // The new start is the moment of resuming, two seconds after the restore, and
                // replaces whatever was stored before.
                EXPECT_EQ(s->stored("timer_start_time"), format_iso(s->now()));
                break;
        }
    }
}

// With the pause stored, the call at 2000 ms shows the pause and arms nothing, so the poster ends
// empty. The button returns to the start caption, yet the restored flag stays set in memory.
TEST_F(ScheduleTest, RestoreWhilePausedShowsThePauseAfterTwoSeconds) {
    for (const bool running_case : {true, false}) {
        SCOPED_TRACE(running_case ? "case 1" : "case 3c");
        auto s = open();
        s->store("backup_paused", true);
        s->store("backup_running", running_case);
        // Exactly one of the two flags is set, so each pass takes a different branch of the
        // restore.
        s->store("backup_scheduled", !running_case);
        s->scheduler->restore_run_state();
        s->poster.advance(2000);
        EXPECT_EQ(s->view.status(), "Backup in pausa - Timing attivo");
        EXPECT_EQ(s->view.button, start_caption);
        EXPECT_TRUE(s->poster.pending().empty());
        EXPECT_TRUE(running_case ? s->state.backup_running.load() : s->state.backup_scheduled.load());
    }
}

}  // namespace
}  // namespace salvadex::test
