#include "settings/local_wall_clock.h"

#include <chrono>
#include <ctime>
#include <limits>

namespace salvadex {

TimePoint local_wall_clock(TimePoint t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t.time_since_epoch()).count();
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm local{};
    if (!localtime_r(&tt, &local)) return t;  // outside what the C library can convert
    const std::int64_t offset_us = static_cast<std::int64_t>(local.tm_gmtoff) * 1'000'000;
    std::int64_t shifted = 0;
    if (__builtin_add_overflow(t.time_since_epoch().count(), offset_us, &shifted)) {
        shifted = offset_us > 0 ? std::numeric_limits<std::int64_t>::max()
                                : std::numeric_limits<std::int64_t>::min();
    }
    return TimePoint(microseconds(shifted));
}

}  // namespace salvadex
