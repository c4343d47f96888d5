// The countdown to the next run, the next-run trigger, and the run-state restore at start-up.
// Lives on the UI thread; the controller owns one and forwards to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/run_state.h"
#include "settings/config_store.h"
#include "settings/date_time.h"
#include "settings/ui_poster.h"

namespace salvadex {

// Interval arithmetic.
std::int64_t full_interval_ms(double hours);  // hours * 3600 * 1000, truncated
std::int64_t remaining_ms(std::int64_t full_ms, TimePoint start, TimePoint now);  // >= 0
std::string countdown_text(std::int64_t remaining_ms);  // "Prossimo backup tra 4m 59s" / "... 59s"

// The view the scheduler changes, and the run it starts; all called on the UI thread.
struct SchedulerHooks {
    std::function<void(const std::string&)> set_status;
    // The countdown's own texts, which give way to anything more pressing; set_status when unset.
    std::function<void(const std::string&)> show_countdown;
    std::function<void(const std::string& caption, bool enabled)> set_main_button;
    std::function<void()> set_info_style;
    std::function<void()> run_immediate_backup;
};

class Scheduler {
public:
    Scheduler(ConfigStore& config, RunState& state, UiPoster& poster, NowFn now, SchedulerHooks hooks);
    ~Scheduler();  // withdraws its pending posts; calls posted earlier become no-ops
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void update_backup_timer();   // the countdown tick
    void schedule_next_backup();  // a countdown of the full interval from now
    void resume_backup_timing();

    // The one-pending-tick rule (UI thread): the tick due first stays pending.
    void arm_tick(int delay_ms);
    // Same rule, requested from any thread: posted, then applied on the UI thread.
    void request_tick(int delay_ms);
    void withdraw_tick();                 // clears timer_update_job
    void withdraw_next_run_trigger();
    bool tick_pending() const { return timer_update_job_ != 0; }
    bool next_run_trigger_pending() const { return next_run_trigger_ != 0; }

    // The field timer_start_time.
    std::optional<TimePoint> timer_start_time() const { return timer_start_time_; }
    void set_timer_start_time(std::optional<TimePoint> t) { timer_start_time_ = t; }

    // Start-up: the restore over R, I, S, T, then the start-up run rule.
    // folders_valid as the controller's run() decides it.
    void restore_run_state();
    // True when the start-up run must be posted (3000 ms), given startup_enabled and valid folders.
    bool startup_run_needed(bool folders_valid) const;

private:
    // Posts fn so that it runs only while this scheduler still exists.
    UiPoster::Handle post_guarded(int delay_ms, std::function<void()> fn);
    void set_status(const std::string& text);
    void show_countdown(const std::string& text);
    void set_main_button(const std::string& caption, bool enabled);
    void set_info_style();
    void run_immediate_backup();
    // The field timer_start_time goes to now; its text goes to the stored key; saved.
    void start_countdown_now();

    ConfigStore& config_;
    RunState& state_;
    UiPoster& poster_;
    NowFn now_;
    SchedulerHooks hooks_;
    std::optional<TimePoint> timer_start_time_;
    UiPoster::Handle timer_update_job_ = 0;
    std::int64_t tick_due_ms_ = 0;  // when the pending tick is due, on poster_.monotonic_ms() scale
    UiPoster::Handle next_run_trigger_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // watched by posted calls
};

}  // namespace salvadex
