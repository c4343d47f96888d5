// The C library's local time, whose interface differs between platforms.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace salvadex {

// The local broken-down time of t; false when the C library cannot convert it.
bool to_local_tm(std::time_t t, std::tm& out);

// The local offset from UTC in force at t, in seconds east; nothing when it cannot be found.
std::optional<std::int64_t> utc_offset_seconds(std::time_t t);

}  // namespace salvadex
