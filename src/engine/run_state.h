// Run flags and the controller fields that the worker, watcher and UI threads share.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "settings/date_time.h"

namespace salvadex {

class RunState {
public:
    std::atomic<bool> backup_running{false};
    std::atomic<bool> backup_scheduled{false};
    std::atomic<bool> monitoring_enabled{true};

    // Each field is read and replaced whole under one lock, so a reader never sees a mix.
    std::optional<std::string> current_backup_folder() const {
        std::lock_guard l(m_);
        return current_backup_folder_;
    }
    void set_current_backup_folder(std::optional<std::string> v) {
        std::lock_guard l(m_);
        current_backup_folder_ = std::move(v);
    }
    bool is_first_backup() const {
        std::lock_guard l(m_);
        return is_first_backup_;
    }
    void set_is_first_backup(bool v) {
        std::lock_guard l(m_);
        is_first_backup_ = v;
    }
    std::optional<TimePoint> last_backup_time() const {
        std::lock_guard l(m_);
        return last_backup_time_;
    }
    void set_last_backup_time(std::optional<TimePoint> v) {
        std::lock_guard l(m_);
        last_backup_time_ = v;
    }

private:
    mutable std::mutex m_;
    std::optional<std::string> current_backup_folder_;
    bool is_first_backup_ = true;
    std::optional<TimePoint> last_backup_time_;
};

}  // namespace salvadex
