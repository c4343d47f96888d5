// When the last run that went through without a fault ended, kept in the record under a key of
// our own so that the tray can tell it after a restart. Older files lack the key.
#pragma once

#include <optional>

#include "settings/config_store.h"
#include "settings/date_time.h"

namespace salvadex {

inline constexpr const char* kLastSuccessfulBackupKey = "last_successful_backup";

// The stored moment; nullopt when the key is missing or holds anything but a date-time text (a
// file edited by hand reads as "no backup yet", never as an error).
std::optional<TimePoint> read_last_successful_backup(const ConfigStore& config);
// Sets the key (local ISO 8601 text, as every date-time of the record); the caller saves.
void store_last_successful_backup(ConfigStore& config, TimePoint when);

}  // namespace salvadex
