/*
 * Uses localtime_r, which fills the caller's own std::tm, so concurrent calls share no result
 * buffer.
 */
#include "settings/local_time.h"

namespace salvadex {

bool to_local_tm(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

std::optional<std::int64_t> utc_offset_seconds(std::time_t t) {
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::nullopt;
    return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace salvadex
