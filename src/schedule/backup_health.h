// Keeps watch over the conditions under which backups silently stop: no run has succeeded for
// too long, the destination was not there for a run, the change watcher is not running, the
// destination's disk is almost full. Each condition is told once when it arises (not at every
// run), and once everything is well again one more notice says so. The controller feeds it what
// it sees and shows what it tells; nothing here touches a window or the disk.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "settings/date_time.h"

namespace salvadex {

// In the order the status line prefers them.
enum class HealthCondition { destination_unavailable, no_success, watcher_stopped, low_space };

class BackupHealth {
public:
    using NotifyFn = std::function<void(const std::string&)>;

    // last_success: as the configuration kept it (nullopt: none yet). Time without a success is
    // counted from it, but never from before this watch began: a program just started gets its
    // runs before it complains.
    BackupHealth(NowFn now, NotifyFn notify, std::optional<TimePoint> last_success);

    // A run went through without a fault.
    void run_succeeded(TimePoint when);
    // A run failed (a stop by the user is no failure); its report is the last error.
    void run_failed(const std::string& message);
    // A run found the destination missing or replaced (why: the sentence that says so), or there.
    void destination_unavailable(const std::string& why);
    void destination_available();
    // Whether the change watcher runs where it should.
    void watcher_running(bool running);
    // The room measured on the destination's disk.
    void disk_space(std::uint64_t free_bytes, std::uint64_t total_bytes);
    // The passing of time: interval_hours as stored (nullopt: none), backups_on whether runs
    // repeat. Called now and then; any of the calls above also looks at the clock.
    void check(std::optional<double> interval_hours, bool backups_on);

    bool active(HealthCondition condition) const { return active_[index(condition)]; }
    // The text of the first condition that holds, for the status line; empty when none does.
    std::string status_text() const;
    std::optional<TimePoint> last_success() const { return last_success_; }

    // No space below this share of the disk, nor below this many bytes.
    static constexpr std::uint64_t kLowSpaceBytes = 2'000'000'000;
    static constexpr int kLowSpacePercent = 5;

private:
    static constexpr std::size_t kConditions = 4;
    static std::size_t index(HealthCondition c) { return static_cast<std::size_t>(c); }
    // Puts the no-success condition in line with the clock, then tells what changed.
    void update();
    std::string text_of(HealthCondition condition) const;

    NowFn now_;
    NotifyFn notify_;
    std::optional<TimePoint> last_success_;
    TimePoint since_;  // when this watch (or the current repetition) began
    std::optional<double> interval_hours_;
    bool backups_on_ = false;
    std::string last_error_;
    bool last_run_failed_ = false;
    std::string destination_problem_;
    std::uint64_t free_bytes_ = 0;

    std::array<bool, kConditions> active_{};
    std::array<bool, kConditions> told_{};  // told in the current spell
    bool all_clear_owed_ = false;     // something was told since the last all-clear
    bool awaiting_success_ = false;   // a failure of the runs was told: only a success ends it
};

}  // namespace salvadex
