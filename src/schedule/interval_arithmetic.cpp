// The countdown's numbers: the full interval, the time left, and the status text showing it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "schedule/scheduler.h"

namespace salvadex {

// A hand-edited file can hold any number of hours. The delayed call carrying the next-run trigger
// takes an int of milliseconds, so the interval is kept within 0 .. INT32_MAX ms (about 24.8
// days, far above the largest choice of 24 hours): a negative or NaN interval counts as 0 (the
// run is due at once), a larger one, infinity included, as the maximum.
std::int64_t full_interval_ms(double hours) {
    constexpr double max_ms = std::numeric_limits<std::int32_t>::max();
    const double ms = hours * 3600 * 1000;
    if (!(ms > 0)) return 0;  // also NaN
    if (ms >= max_ms) return static_cast<std::int64_t>(max_ms);
    return static_cast<std::int64_t>(ms);  // truncated
}

// Wide arithmetic: start and now may lie anywhere in the representable range, so neither the
// difference nor the subtraction from the interval can overflow.
std::int64_t remaining_ms(std::int64_t full_ms, TimePoint start, TimePoint now) {
    const __int128 elapsed_us =
        static_cast<__int128>(now.time_since_epoch().count()) - start.time_since_epoch().count();
    const __int128 elapsed_ms = elapsed_us / 1000;  // truncated toward zero
    const __int128 remaining = static_cast<__int128>(full_ms) - elapsed_ms;
    if (remaining <= 0) return 0;
    if (remaining > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(remaining);
}

std::string countdown_text(std::int64_t remaining) {
    if (remaining < 0) remaining = 0;
    const std::int64_t minutes = remaining / 60000;
    const std::int64_t seconds = remaining % 60000 / 1000;
    if (minutes > 0) {
        return "Prossimo backup tra " + std::to_string(minutes) + "m " + std::to_string(seconds) + "s";
    }
    return "Prossimo backup tra " + std::to_string(seconds) + "s";
}

}  // namespace salvadex
