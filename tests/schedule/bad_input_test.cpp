// Values of an unexpected type in a hand-edited file: each key has one defined reading.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "scheduler_fixture.h"

namespace salvadex::test {
namespace {

// Each probe sets up a session around the bad value, drives the scheduler and tells, from what
// the scheduler did, how it read the value.
using Probe = std::function<std::string(Session&)>;

std::string flag_reading(bool read_as_true) { return read_as_true ? "true" : "false"; }

// backup_running with I and S false: true gives the restored-as-running state.
std::string probe_running(Session& s) {
    s.scheduler->restore_run_state();
    return flag_reading(s.state.backup_running);
}
// backup_interrupted_by_restart with R true: true clears the stored R, false restores as running.
std::string probe_interrupted(Session& s) {
    s.store("backup_running", true);
    s.scheduler->restore_run_state();
    const bool cleared = s.stored("backup_running") == false;
    EXPECT_NE(cleared, s.state.backup_running.load());
    return flag_reading(cleared);
}
// backup_scheduled: both the restore and a tick with the field false must agree.
std::string probe_scheduled(Session& s) {
    s.scheduler->restore_run_state();
    const bool restored = s.state.backup_scheduled;
    s.state.backup_scheduled = false;
    s.scheduler->arm_tick(1000);
    s.poster.advance(1000);
    EXPECT_EQ(s.scheduler->tick_pending(), restored);
    return flag_reading(restored);
}
std::string probe_paused(Session& s) {
    s.scheduler->resume_backup_timing();
    return flag_reading(s.view.status() == "Backup in pausa - Timing attivo");
}
std::string probe_startup_enabled(Session& s) { return flag_reading(s.scheduler->startup_run_needed(true)); }
// backup_interval_hours: the text shown when a countdown starts, or "null" when none starts;
// a tick must agree (it counts on, or reaches zero at once, only for a number).
std::string probe_interval(Session& s) {
    s.scheduler->schedule_next_backup();
    const bool started = s.scheduler->next_run_trigger_pending();
    s.scheduler->withdraw_tick();
    s.scheduler->withdraw_next_run_trigger();
    s.scheduler->set_timer_start_time(std::nullopt);
    s.state.backup_scheduled = true;
    s.scheduler->arm_tick(1000);
    s.poster.advance(1000);
    EXPECT_EQ(s.scheduler->tick_pending() || s.view.runs > 0, started);
    if (!started) {
        EXPECT_EQ(s.view.button, start_caption);
        return "null";
    }
    return s.view.statuses.front();
}
// timer_start_time with R false and S true: readable gives the tick at 1000 ms; otherwise the
// start-up run rule tells empty (run needed) from non-empty but unreadable (not needed).
std::string probe_start_time(Session& s) {
    s.store("backup_scheduled", true);
    s.store("startup_enabled", true);
    s.scheduler->restore_run_state();
    if (s.scheduler->tick_pending()) return "readable";
    return s.scheduler->startup_run_needed(true) ? "empty" : "unreadable";
}

struct BadInputCase {
    const char* key;
    std::optional<Json> value;  // nullopt: the key is missing
    std::string reading;
};

TEST_F(ScheduleTest, BadInputTable) {
    const Probe probes[] = {probe_running, probe_interrupted, probe_scheduled, probe_paused, probe_startup_enabled};
    const char* flags[] = {"backup_running", "backup_interrupted_by_restart", "backup_scheduled", "backup_paused",
                           "startup_enabled"};
    const Json not_true[] = {false, nullptr, 1, 0.5, "true", "", Json::array({true}), Json::object({{"a", true}})};

    std::vector<BadInputCase> cases;
    for (const char* flag : flags) {
        cases.push_back({flag, Json(true), "true"});
        cases.push_back({flag, std::nullopt, "false"});
        for (const Json& v : not_true) cases.push_back({flag, v, "false"});
    }
    const std::vector<BadInputCase> others = {
        {"backup_interval_hours", std::nullopt, "Prossimo backup tra 5m 0s"},
        {"backup_interval_hours", Json(1), "Prossimo backup tra 60m 0s"},
        {"backup_interval_hours", Json(1.0), "Prossimo backup tra 60m 0s"},
        {"backup_interval_hours", Json(-2), "Prossimo backup tra 0m 0s"},
        {"backup_interval_hours", Json(1e300), "Prossimo backup tra 35791m 0s"},
        {"backup_interval_hours", Json(nullptr), "null"},
        {"backup_interval_hours", Json("1"), "null"},
        {"backup_interval_hours", Json(true), "null"},
        {"backup_interval_hours", Json::array({1}), "null"},
        {"backup_interval_hours", Json::object({{"ore", 1}}), "null"},
        {"timer_start_time", Json("2024-03-10T11:58:00"), "readable"},
        {"timer_start_time", std::nullopt, "empty"},
        {"timer_start_time", Json(nullptr), "empty"},
        {"timer_start_time", Json(""), "empty"},
        {"timer_start_time", Json(" "), "unreadable"},
        {"timer_start_time", Json("domani"), "unreadable"},
        {"timer_start_time", Json("2024-13-40T25:61:00"), "unreadable"},
        {"timer_start_time", Json(1710068280), "unreadable"},
        {"timer_start_time", Json(0.0), "unreadable"},
        {"timer_start_time", Json(true), "unreadable"},
        {"timer_start_time", Json(false), "unreadable"},
        {"timer_start_time", Json::array({"2024-03-10T11:58:00"}), "unreadable"},
        {"timer_start_time", Json::object({{"t", "2024-03-10T11:58:00"}}), "unreadable"},
    };
    cases.insert(cases.end(), others.begin(), others.end());

    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value->dump() : "(missing)"));
        auto s = open();
        if (c.value) {
            s->store(c.key, *c.value);
        } else {
            s->erase(c.key);
        }
        Probe probe;
        const std::string key = c.key;
        if (key == "backup_interval_hours") {
            probe = probe_interval;
        } else if (key == "timer_start_time") {
            probe = probe_start_time;
        } else {
            for (std::size_t k = 0; k < std::size(flags); ++k)
                if (key == flags[k]) probe = probes[k];
        }
        ASSERT_TRUE(probe);
        std::string reading;
        EXPECT_NO_THROW(reading = probe(*s));
        EXPECT_EQ(reading, c.reading);
        const bool json_true = c.value && c.value->is_boolean() && c.value->get<bool>();
        if (!json_true) {
            EXPECT_EQ(s->config.find(c.key), c.value);  // a bad value is never rewritten
        }
        EXPECT_NO_THROW(s->poster.advance(600000));  // whatever was armed runs without failing
    }
}

// A tick that meets an unreadable start time of another type counts from now and saves nothing.
TEST_F(ScheduleTest, TickWithNonTextStartTimeCountsFromNow) {
    auto s = open();
    s->state.backup_scheduled = true;
    s->store("timer_start_time", Json::array({1, 2}));
    s->scheduler->arm_tick(1000);
    s->poster.advance(2000);
    EXPECT_EQ(s->view.status(), "Prossimo backup tra 4m 59s");
    EXPECT_EQ(s->stored("timer_start_time"), Json::array({1, 2}));
    EXPECT_EQ(s->saves, 0);
}

}  // namespace
}  // namespace salvadex::test
