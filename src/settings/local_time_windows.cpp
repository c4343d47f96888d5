// The Windows C runtime converts local time from 1970 to 3000 only, and its broken-down time
// carries no UTC offset: the offset is the local fields read back as UTC, minus the instant.
#include "settings/local_time.h"

#include <time.h>

namespace salvadex {

bool to_local_tm(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

std::optional<std::int64_t> utc_offset_seconds(std::time_t t) {
    std::tm local{};
    if (localtime_s(&local, &t) != 0) return std::nullopt;
    const __time64_t as_utc = _mkgmtime64(&local);
    if (as_utc == -1) return std::nullopt;
    return static_cast<std::int64_t>(as_utc) - static_cast<std::int64_t>(t);
}

}  // namespace salvadex
