// After the machine slept, or the program was off, past one or more intervals, one run follows,
// not one for each interval missed; the countdown then goes on from that run.
#include <gtest/gtest.h>

#include "scheduler_fixture.h"

namespace salvadex::test {
namespace {

constexpr std::int64_t five_min = 300000;

enum class Sleep {
    timers_stopped,    // Linux: the monotonic clock stood still, only the wall clock moved on
    timers_counted,    // the monotonic clock counted the sleep: every timer is overdue on waking
};

struct SleepCase {
    const char* what;
    Sleep kind;
    double intervals;  // how many intervals the sleep lasted
    bool run_succeeds;
};

// The sleep begins a minute into a countdown; the one run then asked for succeeds (its report
// starts the next countdown) or fails (no countdown follows until something starts one).
TEST_F(ScheduleTest, ASleepPastIntervalsAsksForOneRun) {
    const SleepCase cases[] = {
        {"just past one interval, timers stopped", Sleep::timers_stopped, 1.0, true},
        {"three and a half, timers stopped", Sleep::timers_stopped, 3.5, true},
        {"a night, timers stopped", Sleep::timers_stopped, 100, true},
        {"three and a half, timers stopped, the run fails", Sleep::timers_stopped, 3.5, false},
        {"just past one interval, timers counted", Sleep::timers_counted, 1.0, true},
        {"three and a half, timers counted", Sleep::timers_counted, 3.5, true},
        {"three and a half, timers counted, the run fails", Sleep::timers_counted, 3.5, false},
    };
    for (const SleepCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = open();
        s->scheduler->schedule_next_backup();
        s->poster.advance(60000);
        ASSERT_EQ(s->view.runs, 0);

        const auto slept = static_cast<std::int64_t>(c.intervals * five_min);
        if (c.kind == Sleep::timers_stopped) {
            s->clock_jump_ms += slept;
            s->poster.advance(1000);  // the next tick, one second of the program's time later
        } else {
            s->poster.wake_after_sleep(slept);
        }
        EXPECT_EQ(s->view.runs, 1) << "one run on waking";
        EXPECT_FALSE(s->scheduler->next_run_trigger_pending()) << "the countdown's trigger is spent";
        EXPECT_EQ(s->stored("timer_start_time"), nullptr);

        s->poster.advance(20000);  // the run works
        EXPECT_EQ(s->view.runs, 1);
        if (c.run_succeeds) {
            // backup_completed's part: the tick withdrawn, a countdown of the full interval.
            s->scheduler->withdraw_tick();
            s->scheduler->schedule_next_backup();
            s->poster.advance(five_min - 1000);
            EXPECT_EQ(s->view.runs, 1) << "nothing before the next interval";
            s->poster.advance(1000);
            EXPECT_EQ(s->view.runs, 3) << "the trigger and the tick at zero of the next countdown";
        } else {
            s->poster.advance(10 * five_min);
            EXPECT_EQ(s->view.runs, 1) << "no trigger left over from before the sleep";
            EXPECT_TRUE(s->poster.pending().empty());
        }
    }
}

struct OffCase {
    const char* what;
    bool closed_during_run;
    bool start_at_login;
    int runs_at_first_tick;  // asked by the restored countdown, 1000 ms after start-up
    bool startup_run;        // the start-up run, posted for 3000 ms by the program
};

// Closed a minute into a countdown (or during a run it started), started again after several
// intervals off.
TEST_F(ScheduleTest, AStartAfterBeingOffForIntervalsAsksForOneRun) {
    const OffCase cases[] = {
        {"closed while waiting", false, false, 1, false},
        {"closed while waiting, start at login", false, true, 1, false},
        {"closed during a run, start at login", true, true, 0, true},
        {"closed during a run", true, false, 0, false},
    };
    for (const OffCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TimePoint t0 = at_utc(2024, 3, 10, 12, 0, 0);
        {
            auto first = open(t0);
            first->scheduler->schedule_next_backup();
            first->poster.advance(60000);
            first->state.backup_running = c.closed_during_run;
            first->store("backup_running", c.closed_during_run);
            first->store("startup_enabled", c.start_at_login);
            first->close_like_the_program();
        }
        auto s = reopen(plus_ms(t0, 60000 + 7 * five_min + 12345));
        s->scheduler->restore_run_state();
        EXPECT_EQ(s->scheduler->startup_run_needed(true), c.startup_run);

        s->poster.advance(1000);
        EXPECT_EQ(s->view.runs, c.runs_at_first_tick);
        // Until the next interval ends, nothing else asks, however many were missed.
        s->poster.advance(five_min - 1000);
        EXPECT_EQ(s->view.runs, c.runs_at_first_tick);
    }
}

}  // namespace
}  // namespace salvadex::test
