/*
 * Checks the arithmetic of the countdown by itself, with no scheduler or session. Each row goes
 * through three functions in turn: hours become a full interval in milliseconds, that and two
 * times become the remainder, and the remainder becomes the text shown. The rows cover the usual
 * intervals, the cutting of fractions, starts that lie ahead of the clock, and extreme values.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "schedule/scheduler.h"
#include "scheduler_fixture.h"

namespace salvadex::test {
namespace {

using std::chrono::microseconds;

const TimePoint noon = at_utc(2024, 3, 10, 12, 0, 0);
// The difference between these two is 2^64 - 1 microseconds, more than a signed 64-bit count can
// hold, so a plain subtraction would overflow.
const TimePoint earliest = TimePoint::min();
const TimePoint latest = TimePoint::max();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
// A twelfth of an hour has no exact double, yet the table expects 300000 ms to the millisecond.
constexpr double five_minutes = 0.08333333333333333;

// For steps finer than a millisecond, which show how the elapsed time is cut: 299999999 us count
// as 299999 ms and leave 1, while a start 1500 us ahead counts as -1 ms and leaves 300001.
TimePoint after_us(TimePoint t, std::int64_t us) { return t + microseconds(us); }

// The inputs are hours, start and now; the rest is expected of the three functions, one field for
// each.
struct ArithmeticCase {
    const char* name;
    double hours;
    TimePoint start;
    TimePoint now;
    std::int64_t full_ms;
    std::int64_t remaining_ms;
    std::string text;
};

TEST(IntervalArithmetic, FullIntervalRemainingAndText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ArithmeticCase cases[] = {
        // The nine choices, counted from their start: exact milliseconds, minutes never folded.
        {"5 min", five_minutes, noon, noon, 300000, 300000, "Prossimo backup tra 5m 0s"},
        {"10 min", 0.16666666666666666, noon, noon, 600000, 600000, "Prossimo backup tra 10m 0s"},
        {"30 min", 0.5, noon, noon, 1800000, 1800000, "Prossimo backup tra 30m 0s"},
        {"1 h", 1, noon, noon, 3600000, 3600000, "Prossimo backup tra 60m 0s"},
        {"2 h", 2, noon, noon, 7200000, 7200000, "Prossimo backup tra 120m 0s"},
        {"4 h", 4, noon, noon, 14400000, 14400000, "Prossimo backup tra 240m 0s"},
        {"6 h", 6, noon, noon, 21600000, 21600000, "Prossimo backup tra 360m 0s"},
        {"12 h", 12, noon, noon, 43200000, 43200000, "Prossimo backup tra 720m 0s"},
        {"24 h", 24, noon, noon, 86400000, 86400000, "Prossimo backup tra 1440m 0s"},
        // Seconds are truncated, never rounded; below a minute the short form.
        {"299000 left", five_minutes, noon, plus_ms(noon, 1000), 300000, 299000, "Prossimo backup tra 4m 59s"},
        {"298999 left", five_minutes, noon, plus_ms(noon, 1001), 300000, 298999, "Prossimo backup tra 4m 58s"},
        {"60000 left", five_minutes, noon, plus_ms(noon, 240000), 300000, 60000, "Prossimo backup tra 1m 0s"},
        {"59999 left", five_minutes, noon, plus_ms(noon, 240001), 300000, 59999, "Prossimo backup tra 59s"},
        {"999 left", five_minutes, noon, plus_ms(noon, 299001), 300000, 999, "Prossimo backup tra 0s"},
        {"elapsed truncated", five_minutes, noon, after_us(noon, 299999999), 300000, 1, "Prossimo backup tra 0s"},
        {"exactly due", five_minutes, noon, plus_ms(noon, 300000), 300000, 0, "Prossimo backup tra 0s"},
        {"long overdue", five_minutes, noon, plus_ms(noon, 86400000), 300000, 0, "Prossimo backup tra 0s"},
        // A start in the future (clock set back): longer than the interval; elapsed toward zero.
        {"start 1 h ahead", five_minutes, plus_ms(noon, 3600000), noon, 300000, 3900000, "Prossimo backup tra 65m 0s"},
        {"start 0.5 ms ahead", five_minutes, after_us(noon, 500), noon, 300000, 300000, "Prossimo backup tra 5m 0s"},
        {"start 1.5 ms ahead", five_minutes, after_us(noon, 1500), noon, 300000, 300001, "Prossimo backup tra 5m 0s"},
        // Extreme start and current times neither overflow nor wrap.
        {"start at the far past", five_minutes, earliest, latest, 300000, 0, "Prossimo backup tra 0s"},
        {"start at the far future", five_minutes, latest, earliest, 300000, 18446744074009551,
         "Prossimo backup tra 307445734566m 49s"},
        // Hand-edited intervals are kept within 0 .. INT32_MAX ms.
        {"zero hours", 0, noon, noon, 0, 0, "Prossimo backup tra 0s"},
        {"negative hours", -3, noon, noon, 0, 0, "Prossimo backup tra 0s"},
        {"NaN hours", nan, noon, noon, 0, 0, "Prossimo backup tra 0s"},
        {"minus infinity", -inf, noon, noon, 0, 0, "Prossimo backup tra 0s"},
        {"infinity", inf, noon, noon, 2147483647, 2147483647, "Prossimo backup tra 35791m 23s"},
        {"1e300 hours", 1e300, noon, noon, 2147483647, 2147483647, "Prossimo backup tra 35791m 23s"},
        {"596 hours fits", 596, noon, noon, 2145600000, 2145600000, "Prossimo backup tra 35760m 0s"},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The result stays within the range of a 32-bit int, the type in which a poster takes its
        // delay. NaN and negative hours become 0, infinity becomes 2147483647.
        const std::int64_t full = full_interval_ms(c.hours);
        EXPECT_EQ(full, c.full_ms);
        // Takes the interval just computed, not the expected one, so a wrong conversion shows up
        // in the later checks of the row as well.
        const std::int64_t left = remaining_ms(full, c.start, c.now);
        EXPECT_EQ(left, c.remaining_ms);
        EXPECT_EQ(countdown_text(left), c.text);
    }
    // Called directly with an interval beyond any stored one, the result saturates.
    EXPECT_EQ(remaining_ms(int64_max, latest, earliest), int64_max);
    // The opposite end: a huge negative interval less the longest possible elapsed time must stop
    // at 0 and not wrap round to a positive number.
    EXPECT_EQ(remaining_ms(-int64_max, earliest, latest), 0);
}

}  // namespace
}  // namespace salvadex::test
