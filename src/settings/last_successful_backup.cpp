/*
 * Keeps one moment in the configuration store as ISO text: format_iso writes it and parse_iso
 * reads it back, so microseconds survive the round trip.
 */
#include "settings/last_successful_backup.h"

#include <string>

namespace salvadex {

std::optional<TimePoint> read_last_successful_backup(const ConfigStore& config) {
    const std::optional<Json> stored = config.find(kLastSuccessfulBackupKey);
    if (!stored || !stored->is_string()) return std::nullopt;
    return parse_iso(stored->get<std::string>());
}

void store_last_successful_backup(ConfigStore& config, TimePoint when) {
    config.set(kLastSuccessfulBackupKey, format_iso(when));
}

}  // namespace salvadex
