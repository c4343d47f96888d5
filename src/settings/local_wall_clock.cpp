/*
 * Looks up the offset for the instant's whole second, then adds it to the full microsecond count,
 * so the fraction is kept.
 */
#include "settings/local_wall_clock.h"

#include <chrono>
#include <ctime>
#include <limits>

#include "settings/local_time.h"

namespace salvadex {

TimePoint local_wall_clock(TimePoint t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t.time_since_epoch()).count();
    const std::time_t tt = static_cast<std::time_t>(secs);
    const std::optional<std::int64_t> offset = utc_offset_seconds(tt);
    if (!offset) return t;  // outside what the C library can convert
    const std::int64_t offset_us = *offset * 1'000'000;
    // An offset of 3600 adds 3,600,000,000 microseconds; on overflow the offset's sign tells which
    // end was passed.
    std::int64_t shifted = 0;
    if (__builtin_add_overflow(t.time_since_epoch().count(), offset_us, &shifted)) {
        shifted = offset_us > 0 ? std::numeric_limits<std::int64_t>::max()
                                : std::numeric_limits<std::int64_t>::min();
    }
    return TimePoint(microseconds(shifted));
}

}  // namespace salvadex
