/*
 * Builds the record that load_config takes whole when no file could be parsed, and from which it
 * otherwise fills in missing keys.
 */
#include "settings/config_store.h"

namespace salvadex {

Json default_record() {
    // Json keeps insertion order, so the order of these lines is the key order in the file.
    Json record = Json::object();
    record["source_folder"] = "";
    record["destination_folder"] = "";
    record["backup_type"] = "complete";
    record["last_backup"] = nullptr;
    record["current_backup_folder"] = nullptr;
    record["last_backup_date"] = nullptr;
    record["is_first_backup"] = true;
    record["startup_enabled"] = false;
    // 5 / 60 in integers would give 0.
    record["backup_interval_hours"] = 5.0 / 60;  // 5 minutes, a fraction
    record["last_backup_folder_creation"] = nullptr;
    record["start_minimized"] = false;
    record["backup_limit"] = 3;  // a whole number
    record["backup_paused"] = false;
    record["backup_running"] = false;
    record["backup_scheduled"] = false;
    record["force_new_backup_folder"] = false;
    record["timer_start_time"] = nullptr;
    record["backup_interrupted_by_restart"] = false;
    return record;
}

}  // namespace salvadex
