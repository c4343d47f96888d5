#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scheduler_fixture.h"

namespace salvadex::test {
namespace {

// A step first lets virtual time pass, then arms a tick with the given delay.
struct ArmStep {
    std::int64_t advance_ms;
    int delay_ms;
};

struct ArmCase {
    const char* name;
    std::vector<ArmStep> steps;
    std::int64_t due_ms;  // when the one pending tick falls due
};

TEST_F(ScheduleTest, OnePendingTickTheEarliestStays) {
    const ArmCase cases[] = {
        {"2000 then 1000 keeps 1000", {{0, 2000}, {0, 1000}}, 1000},
        {"1000 then 3000 keeps 1000", {{0, 1000}, {0, 3000}}, 1000},
        {"equal due times keep the first", {{0, 1000}, {0, 1000}}, 1000},
        {"a later arming that falls due earlier wins", {{0, 3000}, {1500, 1000}}, 2500},
        {"a later arming that falls due later loses", {{0, 2000}, {1500, 1000}}, 2000},
        {"many armings", {{0, 3000}, {0, 2000}, {0, 5000}, {0, 1000}, {0, 2000}}, 1000},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = open();
        for (const ArmStep& step : c.steps) {
            s->poster.advance(step.advance_ms);
            s->scheduler->arm_tick(step.delay_ms);
            ASSERT_EQ(s->poster.pending().size(), 1u);  // never two
            EXPECT_TRUE(s->scheduler->tick_pending());
        }
        EXPECT_EQ(s->poster.pending().front().due_ms, c.due_ms);
    }
}

TEST_F(ScheduleTest, RunningTickClearsItsHandle) {
    auto s = open();
    s->scheduler->arm_tick(1000);  // repetition is off: the tick ends the countdown
    s->poster.advance(1000);
    EXPECT_FALSE(s->scheduler->tick_pending());
    EXPECT_TRUE(s->poster.pending().empty());
    s->scheduler->arm_tick(3000);  // a new arming is not blocked by a stale handle
    ASSERT_EQ(s->poster.pending().size(), 1u);
    EXPECT_EQ(s->poster.pending().front().due_ms, 4000);
}

TEST_F(ScheduleTest, WithdrawTickLeavesNothingPending) {
    auto s = open();
    s->state.backup_scheduled = true;
    s->scheduler->arm_tick(1000);
    s->scheduler->withdraw_tick();
    EXPECT_FALSE(s->scheduler->tick_pending());
    s->poster.advance(5000);
    EXPECT_TRUE(s->view.statuses.empty());
}

TEST_F(ScheduleTest, RequestFromAnotherThreadIsAppliedOnTheUiThread) {
    auto s = open();
    s->scheduler->arm_tick(1000);
    // The requesting thread returns although the UI side has not run anything yet.
    std::thread watcher([&] {
        s->scheduler->request_tick(3000);
        s->scheduler->request_tick(500);
    });
    watcher.join();
    EXPECT_EQ(s->poster.pending().size(), 3u);  // the pending tick plus two posted requests
    s->poster.advance(0);                      // the UI thread applies them
    ASSERT_EQ(s->poster.pending().size(), 1u);
    EXPECT_EQ(s->poster.pending().front().due_ms, 500);

    auto fresh = open();
    std::thread([&] { fresh->scheduler->request_tick(3000); }).join();
    fresh->poster.advance(0);
    EXPECT_TRUE(fresh->scheduler->tick_pending());
    ASSERT_EQ(fresh->poster.pending().size(), 1u);
    EXPECT_EQ(fresh->poster.pending().front().due_ms, 3000);
}

TEST_F(ScheduleTest, PostsOfADestroyedSchedulerDoNothing) {
    auto s = open();
    s->state.backup_scheduled = true;
    s->store("backup_running", true);  // the restore posts resume_backup_timing
    s->scheduler->request_tick(1000);
    s->scheduler->restore_run_state();
    s->scheduler->schedule_next_backup();
    s->scheduler.reset();
    s->poster.advance(600000);  // must not touch the destroyed scheduler
    EXPECT_EQ(s->view.runs, 0);
}

}  // namespace
}  // namespace salvadex::test
