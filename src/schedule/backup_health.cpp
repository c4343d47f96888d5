/*
 * Keeps one flag for each health condition and tells the user once when it sets in, then once when
 * all is well again. The event methods store what they learned and end in update(), which works
 * out whether a success is overdue and sends the messages. told_ holds back repeats while a
 * condition lasts; all_clear_owed_ and awaiting_success_ decide when the closing message may go.
 */
#include "schedule/backup_health.h"

#include <algorithm>
#include <chrono>

#include "schedule/health_texts.h"

namespace salvadex {

namespace {

// Twice the interval, and never less than an hour: one late or failed run is no alarm.
std::chrono::microseconds overdue_after(double interval_hours) {
    using namespace std::chrono;
    // Counted in fractional hours, so an interval of 0.25 gives 30 minutes, raised to one hour
    // below; 24 gives 48 hours.
    const auto twice = duration_cast<microseconds>(duration<double, std::ratio<3600>>(2 * interval_hours));
    return std::max<microseconds>(twice, hours(1));
}

}  // namespace

// The clock is read through the member now_, since the parameter has already been moved from; now_
// must therefore be declared before since_.
BackupHealth::BackupHealth(NowFn now, NotifyFn notify, std::optional<TimePoint> last_success)
    : now_(std::move(now)), notify_(std::move(notify)), last_success_(last_success), since_(now_()) {}

// A finished run also shows that the destination can be reached. The flags change before update(),
// so the all clear can go out in this same call.
void BackupHealth::run_succeeded(TimePoint when) {
    last_success_ = when;
    last_run_failed_ = false;
    awaiting_success_ = false;
    active_[index(HealthCondition::destination_unavailable)] = false;
    update();
}

// A failure sends no message by itself. Its text is kept for the overdue message, and used there
// only while the last run is a failed one.
void BackupHealth::run_failed(const std::string& message) {
    last_error_ = message;
    last_run_failed_ = true;
    update();
}

void BackupHealth::destination_unavailable(const std::string& why) {
    destination_problem_ = why;
    active_[index(HealthCondition::destination_unavailable)] = true;
    update();
}

void BackupHealth::destination_available() {
    // This ends the condition but leaves awaiting_success_ set if the user was told of it: the all
    // clear then waits for a run that succeeds.
    active_[index(HealthCondition::destination_unavailable)] = false;
    update();
}

void BackupHealth::watcher_running(bool running) {
    active_[index(HealthCondition::watcher_stopped)] = !running;
    update();
}

void BackupHealth::disk_space(std::uint64_t free_bytes, std::uint64_t total_bytes) {
    free_bytes_ = free_bytes;
    // free / total < 5 %, without a product that could overflow.
    const bool low_share = free_bytes < total_bytes / 100 * kLowSpacePercent +
                                            total_bytes % 100 * kLowSpacePercent / 100;
    active_[index(HealthCondition::low_space)] = free_bytes < kLowSpaceBytes || low_share;
    update();
}

void BackupHealth::check(std::optional<double> interval_hours, bool backups_on) {
    // Runs switched back on start the count afresh.
    if (backups_on && !backups_on_) since_ = now_();
    backups_on_ = backups_on;
    interval_hours_ = interval_hours;
    update();
}

void BackupHealth::update() {
    const TimePoint now = now_();
    bool overdue = false;
    if (backups_on_ && interval_hours_ && *interval_hours_ > 0) {
        // The later moment counts. With a last success three days ago and runs switched on an hour
        // ago, a 24-hour interval is not overdue.
        const TimePoint from = last_success_ ? std::max(*last_success_, since_) : since_;
        overdue = now - from > overdue_after(*interval_hours_);
    }
    active_[index(HealthCondition::no_success)] = overdue;

    for (std::size_t i = 0; i < kConditions; ++i) {
        if (!active_[i]) {
            // Once a condition ends it may be told again the next time it sets in.
            told_[i] = false;
            continue;
        }
        if (told_[i]) continue;
        told_[i] = true;
        all_clear_owed_ = true;
        const auto condition = static_cast<HealthCondition>(i);
        // These two need a real success before the all clear: their flag can also drop without
        // one, as when runs are switched off.
        if (condition == HealthCondition::no_success || condition == HealthCondition::destination_unavailable)
            awaiting_success_ = true;
        if (notify_) notify_(text_of(condition));
    }

    // Looked at after the loop, so a condition that has just set in holds the all clear back.
    const bool any = std::find(active_.begin(), active_.end(), true) != active_.end();
    if (all_clear_owed_ && !any && !awaiting_success_) {
        all_clear_owed_ = false;
        if (notify_) notify_(health_texts::all_clear);
    }
}

std::string BackupHealth::text_of(HealthCondition condition) const {
    switch (condition) {
        case HealthCondition::destination_unavailable:
            return health_texts::destination_unavailable(destination_problem_);
        case HealthCondition::no_success: {
            // Told from the last success itself when there was one, however long ago.
            const TimePoint from = last_success_ ? *last_success_ : since_;
            return health_texts::no_success(now_() - from, last_run_failed_ ? last_error_ : std::string());
        }
        case HealthCondition::watcher_stopped:
            return health_texts::watcher_stopped();
        case HealthCondition::low_space:
            return health_texts::low_space(free_bytes_);
    }
    return {};
}

// With several conditions active, the first in the enum's order is shown. The flags are those of
// the last update(), while elapsed time is measured now.
std::string BackupHealth::status_text() const {
    for (std::size_t i = 0; i < kConditions; ++i)
        if (active_[i]) return text_of(static_cast<HealthCondition>(i));
    return {};
}

}  // namespace salvadex
