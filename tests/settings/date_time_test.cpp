/*
 * Checks the conversions between instants and local date text in both directions. Expected
 * instants are written as UTC seconds, so an error in the local offset shows even when parsing and
 * formatting would cancel each other out. Most of the tests that convert set TZ through a
 * TimeZoneOverride, which changes the whole process and must outlive the conversions. Checks that
 * local_time_limits() rules out on a platform are skipped, and where a test has other checks they
 * come first.
 */
#include "settings/date_time.h"

#include <gtest/gtest.h>

#include <limits>

#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;
using test::TimeZoneOverride;

// POSIX writes offsets as hours to add to local time to get UTC, so CET-1 is one hour ahead of
// UTC. Summer time runs from the last Sunday of March to the last Sunday of October, ending at
// 03:00.
constexpr const char* kRome = "CET-1CEST,M3.5.0,M10.5.0/3";

TimePoint at_utc_seconds(long long s, long long us = 0) {
    return TimePoint{microseconds{s * 1'000'000 + us}};
}

TEST(DateTime, FormatsLocalTimeWithMicrosecondsOnlyWhenPresent) {
    TimeZoneOverride tz(kRome);
    // 2026-01-15 11:00:00 UTC is noon in Rome. A winter day: wine's C runtime keeps the summer
    // time rule of the first conversion the process made, whatever TZ says later.
    const long long noon_utc = 1768474800;
    EXPECT_EQ(format_iso(at_utc_seconds(noon_utc)), "2026-01-15T12:00:00");
    EXPECT_EQ(format_iso(at_utc_seconds(noon_utc, 5)), "2026-01-15T12:00:00.000005");
    EXPECT_EQ(format_iso(at_utc_seconds(noon_utc, 999999)), "2026-01-15T12:00:00.999999");
    EXPECT_EQ(format_date(at_utc_seconds(noon_utc)), "2026-01-15");
    EXPECT_EQ(format_folder_stamp(at_utc_seconds(noon_utc, 123)), "20260115_120000");
}

TEST(DateTime, InstantsBefore1970KeepAPositiveFraction) {
    TimeZoneOverride tz("UTC0");
    // The split into seconds and fraction must round down: -1 microsecond is second -1 plus
    // 999999. Rounding toward zero would give second 0 and a negative fraction.
    EXPECT_EQ(format_iso(TimePoint{microseconds{-1}}), "1969-12-31T23:59:59.999999");
    if (const char* why = test::local_time_limits()) GTEST_SKIP() << why;
    // mktime's -1 is a real instant here, not an error.
    EXPECT_EQ(parse_iso("1969-12-31T23:59:59"), at_utc_seconds(-1));
}

TEST(DateTime, ParsesToTheLocalInstant) {
    if (const char* why = test::local_time_limits()) GTEST_SKIP() << why;
    TimeZoneOverride tz(kRome);
    struct Case {
        const char* text;
        long long utc_seconds;
        long long micros;
    };
    // In July local time is two hours ahead, so 1782900000, which is 10:00 UTC, reads as 12:00. A
    // date alone means local midnight, twelve hours earlier. A fraction is filled up on the right:
    // .5 is 500000 microseconds, not 5.
    const Case cases[] = {
        {"2026-07-01T12:00:00", 1782900000, 0},
        {"2026-07-01 12:00:00", 1782900000, 0},
        {"2026-07-01T12:00", 1782900000, 0},
        {"2026-07-01", 1782900000 - 12 * 3600, 0},
        {"2026-07-01T12:00:00.5", 1782900000, 500000},
        {"2026-07-01T12:00:00.000001", 1782900000, 1},
        {"2026-01-15T12:00:00", 1768474800, 0},  // winter: one hour ahead of UTC
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_iso(c.text), at_utc_seconds(c.utc_seconds, c.micros)) << c.text;
    }
}

TEST(DateTime, ParseAndFormatRoundTripAcrossTheWholeRange) {
    if (const char* why = test::local_time_limits()) GTEST_SKIP() << why;
    TimeZoneOverride tz(kRome);
    // The first and last accepted years, the day before a leap day that 1900 does not have, a real
    // leap day, and a time just before the October hour that occurs twice. Inside that hour the
    // text would not name a single instant.
    const char* texts[] = {"0001-01-01T00:00:00", "1900-02-28T23:59:59.000001", "2024-02-29T06:07:08",
                           "2026-10-25T01:30:00.250000", "9999-12-31T23:59:59.999999"};
    for (const char* text : texts) {
        const auto t = parse_iso(text);
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(format_iso(*t), text);
    }
}

TEST(DateTime, RejectsAnythingButTheAcceptedForms) {
    const char* bad[] = {
        "",
        "not a date",
        "2026-02-30",
        "2025-02-29",
        "1900-02-29",
        "2026-13-01",
        "2026-00-10",
        "2026-01-00",
        "0000-01-01",
        "2026-1-01",
        "26-01-01",
        "20260101",
        "2026/01/01",
        "2026-01-01T24:00",
        "2026-01-01T12:60",
        "2026-01-01T12:00:60",
        "2026-01-01T12",
        "2026-01-01T1:00",
        "2026-01-01T12:00:",
        "2026-01-01T12:00:00.",
        "2026-01-01T12:00:00.1234567",
        "2026-01-01T12:00:00,5",
        "2026-01-01T12:00:00Z",
        "2026-01-01T12:00:00+01:00",
        "2026-01-01X12:00",
        "2026-01-01T",
        " 2026-01-01",
        "2026-01-01 ",
        "2026-01-01T1a:00",
        "-026-01-01",
        "+2026-01-01",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_iso(text)) << '"' << text << '"';
    // The length 11 takes in the NUL after the date; a parser that stopped at the NUL would accept
    // this text.
    EXPECT_FALSE(parse_iso(std::string_view("2026-01-01\0", 11)));
}

TEST(DateTime, FolderStamps) {
    TimeZoneOverride tz(kRome);
    const char* bad[] = {"",
                         "20260701120000",
                         "20260701_1200000",
                         "202607011_20000",
                         "20260701-120000",
                         "2026070a_120000",
                         "20260230_120000",
                         "20260701_240000",
                         "20260701_126000",
                         "20260701_120060",
                         "00000101_000000",
                         "backup_20260701"};
    // The refusals come before the skip below, so they are checked on every platform.
    for (const char* stamp : bad) EXPECT_FALSE(parse_folder_stamp(stamp)) << stamp;

    if (const char* why = test::local_time_limits()) GTEST_SKIP() << why;
    const auto t = parse_folder_stamp("20260701_120000");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, at_utc_seconds(1782900000));
    EXPECT_EQ(format_folder_stamp(*t), "20260701_120000");
    EXPECT_EQ(parse_folder_stamp("20240229_235959"), parse_iso("2024-02-29T23:59:59"));
}

TEST(DateTime, ExtremeInstantsFormatWithoutFailing) {
    TimeZoneOverride tz(kRome);
    // The extremes lie far outside the four-digit years parse_iso takes, so only some text is
    // required, not a particular one.
    for (const TimePoint t : {TimePoint::min(), TimePoint::max(), TimePoint{}}) {
        EXPECT_FALSE(format_iso(t).empty());
        EXPECT_FALSE(format_date(t).empty());
        EXPECT_FALSE(format_folder_stamp(t).empty());
    }
}

TEST(DateTime, SystemNowIsCurrent) {
    const auto before = std::chrono::system_clock::now();
    const TimePoint now = system_now();
    const auto after = std::chrono::system_clock::now();
    // now has whole microseconds while the system clock may be finer. The lower bound is cut to
    // microseconds, and the upper one gets an extra microsecond in case now was rounded up.
    EXPECT_GE(now, std::chrono::time_point_cast<microseconds>(before));
    EXPECT_LE(now, std::chrono::time_point_cast<microseconds>(after) + microseconds{1});
}

}  // namespace
}  // namespace salvadex
