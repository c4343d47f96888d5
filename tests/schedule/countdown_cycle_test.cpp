/*
 * Takes the scheduler's countdown through scheduling, halting, restarts and clock changes in
 * virtual time, where nothing happens until advance() moves the clock and runs what has fallen
 * due. Scheduling posts two things: a trigger for the end of the interval and a tick that repeats
 * each second. Either can ask for a run, so the number of runs tells which of them was alive. The
 * start time lives both in the scheduler and under a stored key, and each tick works out the
 * remainder from it and the wall clock, so a countdown can outlive its session and moves when the
 * clock is changed.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "scheduler_fixture.h"

namespace salvadex::test {
namespace {

// The interval in force where a test stores none, in milliseconds.
constexpr std::int64_t five_min = 300000;

// Reads the file afresh, so a match proves that the value was written out and not merely set in
// memory. A missing key makes at() throw, which fails the test.
Json on_disk(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return Json::parse(bytes.str()).at(key);
}

TEST_F(ScheduleTest, WholeCycleInVirtualTime) {
    auto s = open();
    const TimePoint t0 = s->now();
    s->scheduler->schedule_next_backup();

    EXPECT_TRUE(s->state.backup_scheduled);
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 5m 0s");
    EXPECT_EQ(s->view.button, stop_caption);
    EXPECT_TRUE(s->view.button_enabled);
    EXPECT_EQ(s->scheduler->timer_start_time(), t0);
    EXPECT_EQ(s->stored("timer_start_time"), format_iso(t0));
    EXPECT_EQ(on_disk(config_file(), "timer_start_time"), format_iso(t0));
    EXPECT_EQ(s->saves, 1);
    EXPECT_TRUE(s->scheduler->next_run_trigger_pending());
    EXPECT_TRUE(s->scheduler->tick_pending());

    // Ends at 299000 ms, one step before the trigger is due. An ASSERT stops at the first wrong
    // second rather than reporting up to 299 of them.
    for (std::int64_t t = 1000; t < five_min; t += 1000) {
        s->poster.advance(1000);
        ASSERT_EQ(s->view.status(), countdown_text(five_min - t)) << "at " << t;
        ASSERT_LE(s->poster.pending().size(), 2u);  // one tick, one trigger
    }
    EXPECT_EQ(s->view.statuses.at(1), "Prossimo backup tra 4m 59s");
    // Entry n shows 300 - n seconds left, because entry 0 is the text from scheduling. Entry 241
    // therefore has 59 s left and is the first in the short form without minutes.
    EXPECT_EQ(s->view.statuses.at(241), "Prossimo backup tra 59s");
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 1s");
    EXPECT_EQ(s->view.statuses.size(), 300u);  // the scheduling text and one per tick
    EXPECT_EQ(s->saves, 1);                    // ordinary ticks never save
    EXPECT_EQ(s->view.runs, 0);

    s->poster.advance(1000);  // the trigger and the tick that finds zero
    // Both fall due at 300000 ms and each asks for a run, hence two. The poster settles equal
    // times by order of posting, so the trigger, posted at the start, goes before the tick posted
    // a second earlier.
    EXPECT_EQ(s->view.runs, 2);
    EXPECT_EQ(s->stored("timer_start_time"), nullptr);
    EXPECT_EQ(on_disk(config_file(), "timer_start_time"), nullptr);
    EXPECT_EQ(s->saves, 2);
    EXPECT_FALSE(s->scheduler->timer_start_time());
    EXPECT_FALSE(s->scheduler->tick_pending());
    EXPECT_FALSE(s->scheduler->next_run_trigger_pending());

    const auto shown = s->view.statuses.size();
    s->poster.advance(60000);  // the countdown has ended: nothing more happens
    EXPECT_EQ(s->view.runs, 2);
    EXPECT_EQ(s->view.statuses.size(), shown);
    EXPECT_TRUE(s->poster.pending().empty());
}

// Scheduling again at 100000 ms moves the end from 300000 to 400000 ms. Two pending posts, not
// four, show that the earlier tick was replaced along with the trigger.
TEST_F(ScheduleTest, SchedulingAgainReplacesTheTrigger) {
    auto s = open();
    s->scheduler->schedule_next_backup();
    s->poster.advance(100000);
    s->scheduler->schedule_next_backup();
    EXPECT_EQ(s->poster.pending().size(), 2u);
    s->poster.advance(five_min - 100000);  // the first trigger's time: it was withdrawn
    EXPECT_EQ(s->view.runs, 0);
    s->poster.advance(100000);
    EXPECT_EQ(s->view.runs, 2);
}

TEST_F(ScheduleTest, WithdrawnTriggerLeavesTheTickToStartTheRun) {
    auto s = open();
    s->scheduler->schedule_next_backup();
    s->scheduler->withdraw_next_run_trigger();
    EXPECT_FALSE(s->scheduler->next_run_trigger_pending());
    s->poster.advance(five_min);
    // One run instead of two: the tick that finds zero left is enough by itself.
    EXPECT_EQ(s->view.runs, 1);
}

TEST_F(ScheduleTest, TickWithNoStartTimeBeginsAFreshCountdown) {
    auto s = open();
    s->store("backup_scheduled", true);  // stored by the previous closing; the field is false
    s->scheduler->arm_tick(2000);        // as after a stop
    s->poster.advance(2000);
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 5m 0s");
    // The countdown starts at the moment of this tick, not when it was armed two seconds earlier.
    EXPECT_EQ(s->stored("timer_start_time"), format_iso(s->now()));
    EXPECT_EQ(s->scheduler->timer_start_time(), s->now());
    // A start that the tick makes up itself is saved once; the ticks after it just read it.
    EXPECT_EQ(s->saves, 1);
    s->poster.advance(1000);
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 4m 59s");
    EXPECT_EQ(s->saves, 1);
    EXPECT_EQ(s->view.button, start_caption);  // a tick never touches the main button
}

TEST_F(ScheduleTest, TickAdoptsStoredStartThenShowsTheTrueRemainder) {
    auto s = open();
    s->state.backup_scheduled = true;
    const TimePoint stored_start = plus_ms(s->now(), -120000);
    s->store("timer_start_time", format_iso(stored_start));
    s->scheduler->arm_tick(1000);
    s->poster.advance(1000);
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 5m 0s");  // the full interval on this tick
    EXPECT_EQ(s->scheduler->timer_start_time(), stored_start);
    s->poster.advance(1000);
    // The stored start was 120 s old and two more seconds have passed: 300 - 122 = 178 s, or 2m
    // 58s. Nothing is saved, since the start came from the store.
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 2m 58s");
    EXPECT_EQ(s->saves, 0);
}

TEST_F(ScheduleTest, TickWithUnreadableStoredStartCountsFromNowWithoutSaving) {
    auto s = open();
    s->state.backup_scheduled = true;
    s->store("timer_start_time", "ieri sera");
    s->scheduler->arm_tick(1000);
    s->poster.advance(1000);
    EXPECT_EQ(s->scheduler->timer_start_time(), s->now());
    // The unreadable text stays as it was; the replacement start lives in the scheduler alone.
    EXPECT_EQ(s->stored("timer_start_time"), "ieri sera");
    s->poster.advance(1000);
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 4m 59s");
    EXPECT_EQ(s->saves, 0);
}

TEST_F(ScheduleTest, HaltedCountdownGoesOnFromTheSameStart) {
    auto s = open();
    s->scheduler->schedule_next_backup();
    s->poster.advance(5000);
    s->state.backup_scheduled = false;  // neither the field nor the stored key is true
    // This tick finds the countdown halted and does not arm the next one, but it keeps the start
    // time, from which the count can go on.
    s->poster.advance(1000);
    EXPECT_FALSE(s->scheduler->tick_pending());
    EXPECT_TRUE(s->scheduler->timer_start_time());
    const auto shown = s->view.statuses.size();
    s->poster.advance(3000);
    EXPECT_EQ(s->view.statuses.size(), shown);

    s->state.backup_scheduled = true;
    s->scheduler->arm_tick(1000);
    s->poster.advance(1000);
    // The time spent halted counts too: 5 + 1 + 3 + 1 = 10 s have gone by since the start.
    EXPECT_EQ(s->view.status(), countdown_text(five_min - 10000));
}

TEST_F(ScheduleTest, NullIntervalStopsTickAndScheduling) {
    auto s = open();
    s->scheduler->schedule_next_backup();
    s->poster.advance(1000);
    s->store("backup_interval_hours", nullptr);
    // With the trigger out of the way, an empty queue below proves that the tick did not arm
    // itself again.
    s->scheduler->withdraw_next_run_trigger();
    const auto shown = s->view.statuses.size();
    s->poster.advance(1000);  // the tick returns: the status stays, nothing re-armed
    EXPECT_EQ(s->view.statuses.size(), shown);
    EXPECT_TRUE(s->poster.pending().empty());

    auto fresh = open();
    fresh->store("backup_interval_hours", nullptr);
    // Set to the stop caption first, so that the change back to the start caption can be seen.
    fresh->view.button = stop_caption;
    fresh->scheduler->schedule_next_backup();
    EXPECT_EQ(fresh->view.button, start_caption);
    EXPECT_TRUE(fresh->view.button_enabled);
    EXPECT_FALSE(fresh->state.backup_scheduled);  // keeps its value
    EXPECT_TRUE(fresh->view.statuses.empty());
    EXPECT_TRUE(fresh->poster.pending().empty());
    EXPECT_EQ(fresh->stored("timer_start_time"), nullptr);
    EXPECT_EQ(fresh->saves, 0);
}

// The countdown is marked as scheduled and has a readable start, so the pause alone is what keeps
// the tick from being armed.
TEST_F(ScheduleTest, ResumeWhenPausedArmsNothing) {
    auto s = open();
    s->store("backup_paused", true);
    s->state.backup_scheduled = true;
    s->store("timer_start_time", format_iso(s->now()));
    s->view.button = stop_caption;
    s->scheduler->resume_backup_timing();
    EXPECT_EQ(s->view.status(), "Backup in pausa - Timing attivo");
    EXPECT_EQ(s->view.button, start_caption);
    EXPECT_TRUE(s->view.button_enabled);
    EXPECT_TRUE(s->poster.pending().empty());
}

TEST_F(ScheduleTest, ResumeContinuesAReadableStoredStart) {
    auto s = open();
    s->state.backup_scheduled = true;
    const TimePoint stored_start = plus_ms(s->now(), -60000);
    s->store("timer_start_time", format_iso(stored_start));
    s->scheduler->resume_backup_timing();
    EXPECT_EQ(s->scheduler->timer_start_time(), stored_start);
    EXPECT_FALSE(s->scheduler->next_run_trigger_pending());
    s->poster.advance(1000);
    // The first tick already shows the true remainder, 300 - 61 = 239 s, because resuming has
    // adopted the stored start beforehand. A tick that must adopt it itself shows the full
    // interval once.
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 3m 59s");
    EXPECT_EQ(s->saves, 0);
}

TEST_F(ScheduleTest, CountdownContinuesAcrossARestart) {
    const TimePoint t0 = at_utc(2024, 3, 10, 12, 0, 0);
    {
        auto first = open(t0);
        first->scheduler->schedule_next_backup();
        first->poster.advance(180000);  // two minutes left
        first->close_like_the_program();
    }
    // Started again one minute later: a new process, a new scheduler, the same file.
    auto again = reopen(plus_ms(t0, 240000));
    // With start-up runs enabled, the answer below that none is needed comes from the restored
    // countdown and not from the setting.
    again->store("startup_enabled", true);
    again->scheduler->restore_run_state();
    EXPECT_EQ(again->view.status(), "Backup ripristinato - Timer attivo");
    EXPECT_FALSE(again->scheduler->startup_run_needed(true));
    again->poster.advance(1000);
    // Started 240 s after t0, so 60 s remained, and this tick comes one second later.
    EXPECT_EQ(again->view.status(), "Prossimo backup tra 59s");
    again->poster.advance(58000);
    EXPECT_EQ(again->view.runs, 0);
    again->poster.advance(1000);
    EXPECT_EQ(again->view.runs, 1);  // the tick alone: the trigger was not carried over
    EXPECT_EQ(again->stored("timer_start_time"), nullptr);
}

TEST_F(ScheduleTest, CountdownOverdueAtStartRunsOnTheFirstTick) {
    const TimePoint t0 = at_utc(2024, 3, 10, 12, 0, 0);
    {
        auto first = open(t0);
        first->scheduler->schedule_next_backup();
        first->poster.advance(10000);
        first->close_like_the_program();
    }
    // An hour after the start the countdown is 55 minutes overdue. Restoring does not run the
    // backup itself; it leaves that to the first tick, 1000 ms later.
    auto again = reopen(plus_ms(t0, 3600000));
    again->scheduler->restore_run_state();
    again->poster.advance(999);
    EXPECT_EQ(again->view.runs, 0);
    again->poster.advance(1);
    EXPECT_EQ(again->view.runs, 1);
}

TEST_F(ScheduleTest, ClockChangesMoveTheCountdown) {
    auto back = open();
    back->scheduler->schedule_next_backup();
    back->poster.advance(1000);
    back->clock_jump_ms = -3600000;  // clock set back an hour: the start now lies ahead
    back->poster.advance(1000);
    // Two seconds have passed and the clock lost 3600, so the elapsed time is -3598 s: 300 + 3598
    // = 3898 s, or 64m 58s.
    EXPECT_EQ(back->view.status(), "Prossimo backup tra 64m 58s");
    EXPECT_EQ(back->view.runs, 0);

    auto ahead = open();
    ahead->scheduler->schedule_next_backup();
    // Without the trigger, the run counted below can come from the tick alone, which sees 3602 s
    // elapsed.
    ahead->scheduler->withdraw_next_run_trigger();
    ahead->poster.advance(1000);
    ahead->clock_jump_ms = 3600000;  // clock set forward past the due time
    ahead->poster.advance(1000);
    EXPECT_EQ(ahead->view.runs, 1);
    EXPECT_FALSE(ahead->scheduler->tick_pending());
}

// The start is stored as local time without an offset, so a change of the local clock counts as
// elapsed time, forwards or backwards.
TEST_F(ScheduleTest, DaylightSavingChangesMoveTheCountdown) {
    if (const char* why = test::local_time_limits()) GTEST_SKIP() << why;
    // The zone must be set before scheduling, which writes the start as local time.
    set_time_zone("Europe/Rome");
    // 27 October 2024, 01:00 UTC: local clocks go back from 03:00 to 02:00.
    auto autumn = open(at_utc(2024, 10, 27, 0, 58, 0));
    autumn->scheduler->schedule_next_backup();
    EXPECT_EQ(autumn->stored("timer_start_time"), "2024-10-27T02:58:00");
    autumn->poster.advance(60000);
    EXPECT_EQ(autumn->view.status(), "Prossimo backup tra 4m 0s");
    autumn->poster.advance(120000);  // 02:01 local, after the change
    // Three real minutes after 02:58 the local clock reads 02:01, so the elapsed time is -57
    // minutes and 5 + 57 = 62 are left.
    EXPECT_EQ(autumn->view.status(), "Prossimo backup tra 62m 0s");

    // 31 March 2024, 01:00 UTC: local clocks go forward from 02:00 to 03:00.
    auto spring = open(at_utc(2024, 3, 31, 0, 58, 0));
    spring->scheduler->schedule_next_backup();
    spring->scheduler->withdraw_next_run_trigger();
    spring->poster.advance(119000);  // 01:59:59 local
    EXPECT_EQ(spring->view.runs, 0);
    spring->poster.advance(1000);  // 03:00:00 local, two minutes later: 62 minutes on the wall clock
    EXPECT_EQ(spring->view.runs, 1);
}

}  // namespace
}  // namespace salvadex::test
