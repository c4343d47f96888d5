// Readers of the stored run-state keys, with one rule for values of an unexpected type.
#pragma once

#include <optional>
#include <string>

#include "settings/config_store.h"
#include "settings/date_time.h"

namespace salvadex {

// What a stored key says, whatever a hand-edited file put there:
// - a flag (backup_running, backup_interrupted_by_restart, backup_scheduled, backup_paused,
//   startup_enabled) is true only when it holds JSON true; any other value, a missing key
//   included, is false;
// - backup_interval_hours is its value when it holds a JSON number (whole or fraction); a
//   missing key gives the default of 5 minutes; null and every other type (text, true/false,
//   array, object) count as null, which halts the countdown;
// - timer_start_time is empty when missing, null or empty text; text is readable when it parses
//   as an ISO 8601 local date-time and unreadable otherwise; every other type (number,
//   true/false, array, object) counts as non-empty but unreadable.
bool stored_flag(const ConfigStore& config, const std::string& key);

inline constexpr double default_interval_hours = 0.08333333333333333;
std::optional<double> stored_interval_hours(const ConfigStore& config);  // nullopt = null

struct StoredStartTime {
    enum class Kind { empty, readable, unreadable };
    Kind kind = Kind::empty;
    TimePoint time{};  // meaningful only when readable

    bool empty() const { return kind == Kind::empty; }
    bool readable() const { return kind == Kind::readable; }
};
StoredStartTime stored_start_time(const ConfigStore& config);

}  // namespace salvadex
