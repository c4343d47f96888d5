// Local date-times as the configuration file and the backup folder names write them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace salvadex {

// An instant kept to the microsecond; shown and parsed as local wall-clock time.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The clock seam: everything that asks "what time is it" goes through one of these.
using NowFn = std::function<TimePoint()>;

TimePoint system_now();

// YYYY-MM-DDTHH:MM:SS, plus .ffffff when the microseconds are not zero.
std::string format_iso(TimePoint t);
// YYYY-MM-DD
std::string format_date(TimePoint t);
// %Y%m%d_%H%M%S, the stamp of a backup folder name.
std::string format_folder_stamp(TimePoint t);

// The local calendar date and clock time of an instant.
struct LocalDateTime {
    long long year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalDateTime local_date_time(TimePoint t);

// Reads an ISO 8601 local date or date-time: YYYY-MM-DD, optionally followed by 'T' or ' '
// and HH:MM[:SS[.f{1,6}]]. Anything else, or an impossible date, gives nullopt.
std::optional<TimePoint> parse_iso(std::string_view text);
// Reads a 15-character %Y%m%d_%H%M%S stamp; nullopt when it is not a valid date and time.
std::optional<TimePoint> parse_folder_stamp(std::string_view stamp);

}  // namespace salvadex
