/*
 * Reads the run state out of the configuration record, checking the JSON type of each value before
 * converting it, so that an unexpected type ends in a defined result; nothing is written back.
 */
#include "schedule/stored_run_state.h"

namespace salvadex {

bool stored_flag(const ConfigStore& config, const std::string& key) {
    const Json value = config.get(key);
    return value.is_boolean() && value.get<bool>();
}

std::optional<double> stored_interval_hours(const ConfigStore& config) {
    // Looked up with find to keep a missing key, which gives the default, apart from a stored
    // null, which gives nullopt.
    const std::optional<Json> value = config.find("backup_interval_hours");
    if (!value) return default_interval_hours;
    if (!value->is_number()) return std::nullopt;
    return value->get<double>();
}

StoredStartTime stored_start_time(const ConfigStore& config) {
    const Json value = config.get("timer_start_time");
    if (value.is_null()) return {};
    if (!value.is_string()) return {StoredStartTime::Kind::unreadable, {}};
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return {};
    if (const std::optional<TimePoint> t = parse_iso(text)) return {StoredStartTime::Kind::readable, *t};
    return {StoredStartTime::Kind::unreadable, {}};
}

}  // namespace salvadex
