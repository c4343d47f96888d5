// One backup folder as the retention weighs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/date_time.h"

namespace salvadex {

struct RetentionEntry {
    TimePoint when;                  // when its run began (record, else name, else creation time)
    std::string name;
    std::optional<TimePoint> named;  // the local time its name reads as; none when no valid date
    bool complete = true;  // its run completed, or it has no record (an older version's folder)
    bool current = false;  // the current backup folder
    bool remove = false;
    std::string rule;      // why it goes, for the log line; empty for the numbered rule
};

// The history: keeps every folder of the last 24 hours, the newest complete folder of each day
// of the last 30 days and of each week (Monday to Sunday) of the last 52 weeks, all by the local
// time their names read as; marks the rest for removal with the rule each falls under.
void choose_history_removals(std::vector<RetentionEntry>& entries, TimePoint now);

}  // namespace salvadex
