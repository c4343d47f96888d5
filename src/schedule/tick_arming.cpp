// The scheduler's posts: the countdown tick (at most one pending, the one due first wins), the
// next-run trigger, and the hooks into the view.
#include <algorithm>
#include <utility>

#include "schedule/scheduler.h"

namespace salvadex {

Scheduler::Scheduler(ConfigStore& config, RunState& state, UiPoster& poster, NowFn now, SchedulerHooks hooks)
    : config_(config), state_(state), poster_(poster), now_(std::move(now)), hooks_(std::move(hooks)) {}

Scheduler::~Scheduler() {
    withdraw_tick();
    withdraw_next_run_trigger();
}

UiPoster::Handle Scheduler::post_guarded(int delay_ms, std::function<void()> fn) {
    std::weak_ptr<bool> alive = alive_;
    return poster_.post(delay_ms, [alive = std::move(alive), fn = std::move(fn)] {
        if (!alive.expired()) fn();
    });
}

void Scheduler::arm_tick(int delay_ms) {
    delay_ms = std::max(delay_ms, 0);
    const std::int64_t due = poster_.monotonic_ms() + delay_ms;
    if (timer_update_job_ != 0) {
        if (tick_due_ms_ <= due) return;  // the pending tick comes first (or together): it stays
        poster_.withdraw(timer_update_job_);
        timer_update_job_ = 0;
    }
    tick_due_ms_ = due;
    timer_update_job_ = post_guarded(delay_ms, [this] {
        timer_update_job_ = 0;
        update_backup_timer();
    });
}

void Scheduler::request_tick(int delay_ms) {
    // Only the poster is touched here, so any thread may call; the rule is applied on the UI thread.
    post_guarded(0, [this, delay_ms] { arm_tick(delay_ms); });
}

void Scheduler::withdraw_tick() {
    if (timer_update_job_ == 0) return;
    poster_.withdraw(timer_update_job_);
    timer_update_job_ = 0;
}

void Scheduler::withdraw_next_run_trigger() {
    if (next_run_trigger_ == 0) return;
    poster_.withdraw(next_run_trigger_);
    next_run_trigger_ = 0;
}

void Scheduler::set_status(const std::string& text) {
    if (hooks_.set_status) hooks_.set_status(text);
}

void Scheduler::show_countdown(const std::string& text) {
    if (hooks_.show_countdown) hooks_.show_countdown(text);
    else set_status(text);
}

void Scheduler::set_main_button(const std::string& caption, bool enabled) {
    if (hooks_.set_main_button) hooks_.set_main_button(caption, enabled);
}

void Scheduler::set_info_style() {
    if (hooks_.set_info_style) hooks_.set_info_style();
}

void Scheduler::run_immediate_backup() {
    if (hooks_.run_immediate_backup) hooks_.run_immediate_backup();
}

}  // namespace salvadex
