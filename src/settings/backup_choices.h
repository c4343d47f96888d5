// The interval and retention choices: their tables, the rules applied when one is chosen, and
// the button captions. Qt-free: the window builds its menus from the tables and calls these
// helpers; storing the values and saving stay with the caller unless a function says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config_store.h"

namespace salvadex {

// One row of the interval menu.
struct IntervalChoice {
    std::string label;  // "5 minuti", "1 ora", ...
    Json hours;         // the stored backup_interval_hours: a fraction for the first three rows,
                        // a whole number for the others (written without a decimal point)
};

// The interval menu's rows, in menu order ("5 minuti" ... "24 ore").
const std::vector<IntervalChoice>& interval_choices();
// The retention menu's labels, in menu order ("3", "5", "10", ... "50"); the menu ends with
// kHistoryLabel.
const std::vector<std::string>& limit_choices();

// The retention by age instead of by count. Chosen, the record holds kBackupHistoryKey true and
// keeps its backup_limit, which an older version reading the file goes on using.
inline constexpr const char* kHistoryLabel = "Storico";
inline constexpr const char* kBackupHistoryKey = "backup_history";
// Whether the record asks for the history: only a stored true does (missing or any other value: no).
bool backup_history_on(const ConfigStore& config);
// "📊 Storico 24 ore · 30 giorni · 1 anno"
std::string backup_history_caption();

inline constexpr double kMinIntervalHours = 5.0 / 60;  // 0.08333333333333333
inline constexpr const char* kMinIntervalLabel = "5 minuti";
inline constexpr std::int64_t kMinBackupLimit = 3;

// The label of a stored interval: the row whose hours equal it numerically (a stored 1.0
// matches "1 ora" like 1 does); "5 minuti" for null, any non-number and values outside the table.
std::string parse_hours_to_interval(const Json& hours);

// What set_backup_interval stores and shows.
struct IntervalSetting {
    Json hours;
    std::string label;
};
// Hours below 5 minutes (or not a number at all) become 0.08333333333333333 with "5 minuti";
// anything else is returned as given, label included.
IntervalSetting clamp_backup_interval(const Json& hours, const std::string& label);

// What set_backup_limit stores and shows.
struct LimitSetting {
    std::int64_t limit;  // stored as a whole number
    std::string label;   // the caption's text
};
// Reads a label as a decimal whole number (optional sign, surrounding blanks allowed).
// nullopt when it is not one (or too large to store): the caller then changes nothing, not even
// the menu. Values below 3 become 3 with the label "3".
std::optional<LimitSetting> parse_backup_limit(std::string_view label);

// The start-up rule for a stored limit: a stored 5 (also 5.0) becomes the whole number 3.
// True when it changed the value; the caller then saves.
bool apply_startup_limit_rule(Json& limit);

// "⏰ Backup ogni {label}"
std::string backup_interval_caption(const std::string& label);
// "📊 Max {limit} backup": text as itself (so a label fits), numbers and other values in
// their file form (3, 7.0, null).
std::string backup_limit_caption(const Json& limit);

// The start-up captions, straight from the record.
// Interval: label of the stored hours (5 minutes when the key is absent); never changes the record.
std::string startup_interval_caption(const ConfigStore& config);
// Limit: the stored limit (3 when absent) after the start-up rule, which sets the record and
// saves when it applies; the history's caption when the history is chosen.
std::string startup_limit_caption(ConfigStore& config);

}  // namespace salvadex
