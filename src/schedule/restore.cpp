// Start-up: bring back the run control and the countdown from the run state stored at closing.
#include "schedule/schedule_texts.h"
#include "schedule/scheduler.h"
#include "schedule/stored_run_state.h"

namespace salvadex {

namespace {
constexpr int resume_delay_ms = 2000;
constexpr int first_tick_delay_ms = 1000;
}  // namespace

void Scheduler::restore_run_state() {
    const bool running = stored_flag(config_, "backup_running");
    const bool interrupted = stored_flag(config_, "backup_interrupted_by_restart");
    const bool scheduled = stored_flag(config_, "backup_scheduled");
    const StoredStartTime start = stored_start_time(config_);

    if (running && !interrupted) {
        // Cut off during a run that a trigger started: shown as running; a fresh countdown follows.
        state_.backup_running = true;
        set_main_button(schedule_texts::stop_caption, true);
        set_status(schedule_texts::restored_running_status);
        set_info_style();
        // The pause flag is read again when this call fires: a paused record then gets the start
        // caption and no countdown.
        post_guarded(resume_delay_ms, [this] { resume_backup_timing(); });
        return;
    }
    // Only a run marked as interrupted gets here. Both flags are cleared and saved, so the next
    // start does not meet them again, and the restore goes on with the countdown.
    if (running) {
        config_.set("backup_running", false);
        config_.set("backup_interrupted_by_restart", false);
        config_.save_config();
    }
    if (!scheduled) return;

    state_.backup_scheduled = true;
    set_main_button(schedule_texts::stop_caption, true);
    set_info_style();
    // The stored start is kept, so time spent closed counts: with a 5-minute interval begun at
    // 14:00, a start at 14:03 shows about two minutes left, and one at 14:10 runs a backup at the
    // first tick.
    if (start.readable()) {
        timer_start_time_ = start.time;
        set_status(schedule_texts::restored_timer_status);
        arm_tick(first_tick_delay_ms);
    } else {
        post_guarded(resume_delay_ms, [this] { resume_backup_timing(); });
    }
}

bool Scheduler::startup_run_needed(bool folders_valid) const {
    if (!folders_valid || !stored_flag(config_, "startup_enabled")) return false;
    // A restored countdown brings its own run, so none is added at start-up. The flags come from
    // the record, so call this after restore_run_state: until that clears an interrupted
    // backup_running, the countdown does not count as restored. An unreadable start time counts as
    // present.
    const bool countdown_restored = stored_flag(config_, "backup_scheduled") &&
                                    !stored_start_time(config_).empty() &&
                                    !stored_flag(config_, "backup_running");
    return !countdown_restored;
}

}  // namespace salvadex
