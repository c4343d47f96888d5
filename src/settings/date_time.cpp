/*
 * Converts between instants and local wall-clock text. Formatting runs through to_local, which
 * splits an instant into calendar fields and microseconds; each formatter then picks its layout.
 * Parsing goes the other way: the parsers cut digits at fixed positions into Fields, and
 * from_local checks the ranges and makes the instant. The folder stamp has no fraction, so reading
 * one back gives the whole second, while the ISO text keeps the microseconds.
 */
#include "settings/date_time.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "settings/local_time.h"

namespace salvadex {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Local broken-down time of t, with the microseconds of the second in [0, 999999].
struct LocalParts {
    std::tm tm{};
    std::int64_t micros = 0;
};

// Splits t into whole seconds for the C library and a remainder. With t one microsecond before
// 1970, us is -1: division gives 0 seconds and -1 micros, which the correction turns into second
// -1 and 999999 micros.
LocalParts to_local(TimePoint t) {
    const std::int64_t us = t.time_since_epoch().count();
    // Floor division: instants before 1970 still get a non-negative fraction.
    std::int64_t secs = us / kMicrosPerSecond;
    std::int64_t micros = us % kMicrosPerSecond;
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --secs;
    }
    LocalParts parts;
    parts.micros = micros;
    const std::time_t tt = static_cast<std::time_t>(secs);
    if (!to_local_tm(tt, parts.tm)) {
        // Outside what the C library can convert: fall back to the UTC calendar so the
        // text stays well formed.
        using namespace std::chrono;
        const sys_seconds s{seconds{secs}};
        // Rounding down to the day keeps s - day between 0 and 86399 seconds, also before 1970, so
        // the clock fields are never negative.
        const auto day = floor<days>(s);
        const year_month_day ymd{day};
        const hh_mm_ss hms{s - day};
        // std::tm counts years from 1900 and months from 0, and the formatters add both back.
        parts.tm.tm_year = static_cast<int>(ymd.year()) - 1900;
        parts.tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
        parts.tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
        parts.tm.tm_hour = static_cast<int>(hms.hours().count());
        parts.tm.tm_min = static_cast<int>(hms.minutes().count());
        parts.tm.tm_sec = static_cast<int>(hms.seconds().count());
    }
    return parts;
}

// Widened before the addition, so a tm_year near the top of int cannot overflow.
long long full_year(const std::tm& tm) { return static_cast<long long>(tm.tm_year) + 1900; }

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table; from_local checks it before calling. February
// has 29 days in 2000 and 2024, 28 in 1900.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n ASCII digits at text[pos]; false when any is not a digit.
bool read_digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
    // The bounds check comes first, so callers may pass a position beyond the text. out is written
    // only on success; the callers ask for at most 6 digits, which fit an int.
    if (pos + n > text.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// Numbers as written in the text, month and day counted from 1. Parts the text leaves out stay 0,
// so a date alone means midnight.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
};

// Checks the calendar and clock ranges, then asks the C library for the local instant.
std::optional<TimePoint> from_local(const Fields& f) {
    // Year 0000 can be written in four digits but is refused here.
    if (f.year < 1 || f.year > 9999) return std::nullopt;
    if (f.month < 1 || f.month > 12) return std::nullopt;
    if (f.day < 1 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
    // Only upper limits are needed, since read_digits yields no negative number. A leap second
    // written as 60 is refused.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;

    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;  // let the library decide whether summer time applies
    // Cleared first, because a value left by an earlier call would make a genuine -1 look like a
    // failure.
    errno = 0;
    const std::time_t tt = std::mktime(&tm);
    // -1 is also a real instant (one second before 1970 UTC); only errno tells a failure.
    if (tt == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    // std::tm holds no fraction, so the microseconds are added after the conversion.
    const auto micros = static_cast<std::int64_t>(tt) * kMicrosPerSecond + f.micros;
    return TimePoint{std::chrono::microseconds{micros}};
}

}  // namespace

TimePoint system_now() {
    // The system clock may tick finer than a microsecond; the cast drops the excess.
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string format_iso(TimePoint t) {
    const LocalParts p = to_local(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", full_year(p.tm),
                          p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    // Zero-padded to six digits: 5 microseconds become .000005, which parse_iso reads back as 5.
    if (p.micros != 0) {
        n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(p.micros));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

LocalDateTime local_date_time(TimePoint t) {
    const LocalParts p = to_local(t);
    return {full_year(p.tm), p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec};
}

std::string format_date(TimePoint t) {
    const LocalParts p = to_local(t);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", full_year(p.tm), p.tm.tm_mon + 1,
                                p.tm.tm_mday);
    return std::string(buf, static_cast<std::size_t>(n));
}

// Fixed-width fields, largest unit first, make stamps of four-digit years sort by local time as
// plain text.
std::string format_folder_stamp(TimePoint t) {
    const LocalParts p = to_local(t);
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%04lld%02d%02d_%02d%02d%02d", full_year(p.tm),
                                p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    return std::string(buf, static_cast<std::size_t>(n));
}

// Each accepted length (10, 16, 19, then 21 to 26) ends in its own return, and every length test
// precedes the indexing that relies on it.
std::optional<TimePoint> parse_iso(std::string_view text) {
    // YYYY-MM-DD
    Fields f;
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (!read_digits(text, 0, 4, f.year) || !read_digits(text, 5, 2, f.month) ||
        !read_digits(text, 8, 2, f.day)) {
        return std::nullopt;
    }
    if (text.size() == 10) return from_local(f);

    // [T ]HH:MM
    if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
    if (text.size() < 16 || text[13] != ':') return std::nullopt;
    if (!read_digits(text, 11, 2, f.hour) || !read_digits(text, 14, 2, f.minute)) return std::nullopt;
    if (text.size() == 16) return from_local(f);

    // :SS
    if (text[16] != ':' || !read_digits(text, 17, 2, f.second)) return std::nullopt;
    if (text.size() == 19) return from_local(f);

    // .f to .ffffff, scaled to microseconds
    if (text[19] != '.') return std::nullopt;
    // The text has at least 20 characters here, so the subtraction cannot wrap; a lone trailing
    // dot gives 0 and is refused.
    const std::size_t digits = text.size() - 20;
    if (digits < 1 || digits > 6) return std::nullopt;
    if (!read_digits(text, 20, digits, f.micros)) return std::nullopt;
    // For .25, digits is 2 and four multiplications turn 25 into 250000.
    for (std::size_t i = digits; i < 6; ++i) f.micros *= 10;
    return from_local(f);
}

// In 20240309_140507 the date fills positions 0 to 7, the underscore is at 8 and the time starts
// at 9.
std::optional<TimePoint> parse_folder_stamp(std::string_view stamp) {
    Fields f;
    if (stamp.size() != 15 || stamp[8] != '_') return std::nullopt;
    if (!read_digits(stamp, 0, 4, f.year) || !read_digits(stamp, 4, 2, f.month) ||
        !read_digits(stamp, 6, 2, f.day) || !read_digits(stamp, 9, 2, f.hour) ||
        !read_digits(stamp, 11, 2, f.minute) || !read_digits(stamp, 13, 2, f.second)) {
        return std::nullopt;
    }
    return from_local(f);
}

}  // namespace salvadex
