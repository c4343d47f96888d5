// The countdown tick, the start of a countdown after a run, and its resumption after start-up.
#include "settings/local_wall_clock.h"
#include "schedule/schedule_texts.h"
#include "schedule/scheduler.h"
#include "schedule/stored_run_state.h"

namespace salvadex {

namespace {
constexpr int tick_period_ms = 1000;
}

void Scheduler::start_countdown_now() {
    const TimePoint now = now_();
    timer_start_time_ = now;
    config_.set("timer_start_time", format_iso(now));
    config_.save_config();  // a failed save leaves the start time in the field and the record
}

// No file-system work here, and a save only when a countdown starts or reaches zero.
void Scheduler::update_backup_timer() {
    if (!state_.backup_scheduled && !stored_flag(config_, "backup_scheduled")) return;
    const std::optional<double> hours = stored_interval_hours(config_);
    if (!hours) return;
    const std::int64_t full = full_interval_ms(*hours);

    std::int64_t remaining = full;
    if (!timer_start_time_) {
        const StoredStartTime stored = stored_start_time(config_);
        if (stored.readable()) {
            timer_start_time_ = stored.time;
        } else if (!stored.empty()) {
            timer_start_time_ = now_();  // the unreadable text stays as it is, unsaved
        } else {
            start_countdown_now();
        }
    } else {
        remaining = remaining_ms(full, local_wall_clock(*timer_start_time_), local_wall_clock(now_()));
    }

    if (remaining > 0) {
        show_countdown(countdown_text(remaining));
        arm_tick(tick_period_ms);
        return;
    }
    timer_start_time_.reset();
    config_.set("timer_start_time", nullptr);
    config_.save_config();
    // The trigger armed with this countdown is spent too: after the machine slept, its own time
    // (which does not count the sleep) may still lie ahead, and it would start a second run.
    withdraw_next_run_trigger();
    run_immediate_backup();
}

void Scheduler::schedule_next_backup() {
    const std::optional<double> hours = stored_interval_hours(config_);
    if (!hours) {
        set_main_button(schedule_texts::start_caption, true);
        return;
    }
    state_.backup_scheduled = true;
    start_countdown_now();
    const std::int64_t full = full_interval_ms(*hours);  // fits an int by construction

    withdraw_next_run_trigger();
    next_run_trigger_ = post_guarded(static_cast<int>(full), [this] {
        next_run_trigger_ = 0;
        run_immediate_backup();
    });

    show_countdown("Prossimo backup tra " + std::to_string(full / 60000) + "m 0s");
    set_main_button(schedule_texts::stop_caption, true);
    arm_tick(tick_period_ms);
}

void Scheduler::resume_backup_timing() {
    if (stored_flag(config_, "backup_paused")) {
        set_main_button(schedule_texts::start_caption, true);
        set_status(schedule_texts::paused_status);
        return;
    }
    const StoredStartTime stored = stored_start_time(config_);
    if (state_.backup_scheduled && !stored.empty()) {
        if (stored.readable()) {
            timer_start_time_ = stored.time;
            arm_tick(tick_period_ms);
            return;
        }
    }
    schedule_next_backup();
}

}  // namespace salvadex
