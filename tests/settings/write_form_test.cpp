/*
 * Pins the exact text to_write_form makes from a record. Fixed cases compare whole strings,
 * starting with the default record, and go through number forms, escapes and nesting. Single
 * values are wrapped by member() in a record with one key, and the random test cuts the value out
 * of that same frame, so the two must change together. The last test checks that extreme nesting
 * ends in an exception.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "settings/config_store.h"

namespace salvadex {
namespace {

// The keys stand in the order the writer must keep, and there is no newline after the closing
// brace. The interval is 5 / 60 of an hour, five minutes.
const std::string kDefaultFile =
    "{\n"
    "    \"source_folder\": \"\",\n"
    "    \"destination_folder\": \"\",\n"
    "    \"backup_type\": \"complete\",\n"
    "    \"last_backup\": null,\n"
    "    \"current_backup_folder\": null,\n"
    "    \"last_backup_date\": null,\n"
    "    \"is_first_backup\": true,\n"
    "    \"startup_enabled\": false,\n"
    "    \"backup_interval_hours\": 0.08333333333333333,\n"
    "    \"last_backup_folder_creation\": null,\n"
    "    \"start_minimized\": false,\n"
    "    \"backup_limit\": 3,\n"
    "    \"backup_paused\": false,\n"
    "    \"backup_running\": false,\n"
    "    \"backup_scheduled\": false,\n"
    "    \"force_new_backup_folder\": false,\n"
    "    \"timer_start_time\": null,\n"
    "    \"backup_interrupted_by_restart\": false\n"
    "}";

TEST(WriteForm, DefaultRecordIsExactlyTheKnownBytes) {
    // Guards the literal itself, so that an accidental edit to it is told apart from a change in
    // the writer.
    EXPECT_EQ(kDefaultFile.size(), 581u);
    EXPECT_EQ(to_write_form(default_record()), kDefaultFile);
}

std::string member(const Json& value) {
    Json record = Json::object();
    record["k"] = value;
    return to_write_form(record);
}

TEST(WriteForm, ValuesAreWrittenInTheirFileForm) {
    struct Case {
        const char* name;
        Json value;
        std::string text;
    };
    // A double with a whole value keeps its ".0", while an integer has none. Fixed notation holds
    // from 0.0001 to 1e15 in these cases; 0.00001 and 1e16 use an exponent of at least two digits.
    // JSON has no NaN or infinity, so both become null. The control character string needs its
    // length of 4 because it starts with a NUL, and "a\xff" "b" is split so that b is not read as
    // a hex digit.
    const Case cases[] = {
        {"whole hour", Json(1), "1"},
        {"whole 24", Json(24), "24"},
        {"half hour", Json(0.5), "0.5"},
        {"5 minutes", Json(5.0 / 60), "0.08333333333333333"},
        {"10 minutes", Json(10.0 / 60), "0.16666666666666666"},
        {"1.0 read from a file", Json::parse("1.0"), "1.0"},
        {"3.0 computed", Json(3.0), "3.0"},
        {"negative zero", Json(-0.0), "-0.0"},
        {"shortest digits", Json(59.9083089381792), "59.9083089381792"},
        {"small fixed", Json(0.0001), "0.0001"},
        {"small exponent", Json(0.00001), "1e-05"},
        {"large fixed", Json(1e15), "1000000000000000.0"},
        {"large exponent", Json(1e16), "1e+16"},
        {"large with digits", Json(1.5e300), "1.5e+300"},
        {"smallest double", Json(5e-324), "5e-324"},
        {"big integer", Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"big unsigned", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"not a number", Json(std::nan("")), "null"},
        {"infinity", Json(std::numeric_limits<double>::infinity()), "null"},
        {"true", Json(true), "true"},
        {"null", Json(nullptr), "null"},
        {"accented text", Json("Società"), "\"Società\""},
        {"Windows path", Json("C:\\Users\\Me\\Società"), "\"C:\\\\Users\\\\Me\\\\Società\""},
        {"quote", Json("say \"hi\""), "\"say \\\"hi\\\"\""},
        {"named control characters", Json("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\""},
        {"other control characters", Json(std::string("\x00\x01\x1b\x1f", 4)), "\"\\u0000\\u0001\\u001b\\u001f\""},
        {"delete and slash as themselves", Json("\x7f/"), "\"\x7f/\""},
        {"emoji", Json("⏰"), "\"⏰\""},
        {"invalid UTF-8 replaced", Json("a\xff" "b"), "\"a\xef\xbf\xbd" "b\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(member(c.value), "{\n    \"k\": " + c.text + "\n}") << c.name;
    }
}

// Each level adds four spaces, empty containers stay on one line, keys are escaped like values,
// and an empty key is kept.
TEST(WriteForm, NestedValuesAndKeys) {
    const Json record = Json::parse(R"({"a": [1, {"b": [], "c\n": {}}], "": "x"})");
    EXPECT_EQ(to_write_form(record),
              "{\n"
              "    \"a\": [\n"
              "        1,\n"
              "        {\n"
              "            \"b\": [],\n"
              "            \"c\\n\": {}\n"
              "        }\n"
              "    ],\n"
              "    \"\": \"x\"\n"
              "}");
}

// Every fraction must read back as the same double and use no more digits than needed.
TEST(WriteForm, FractionsAreTheShortestRoundTripText) {
    // The fixed seed repeats the same random bits in each run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> small(0, 100);
    for (int i = 0; i < 20000; ++i) {
        double d;
        // Odd rounds take everyday sizes from 0 to 100; even rounds take random bit patterns,
        // which reach very large, very small and negative values.
        if (i % 2) {
            d = small(rng);
        } else {
            const std::uint64_t bits = rng();
            std::memcpy(&d, &bits, sizeof d);
            if (!std::isfinite(d)) continue;
        }
        const std::string form = member(Json(d));
        // The frame before the value is 11 characters (brace, newline, four spaces, "k" in quotes,
        // colon, space) and 2 follow it, hence 13. For 0.5 the form has 16 characters and 3 are
        // cut out.
        const std::string text = form.substr(11, form.size() - 13);
        ASSERT_EQ(Json::parse(text).get<double>(), d) << text;

        char buf[64];
        // Without a precision, to_chars gives the fewest digits that read back as the same double.
        const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
        const std::string shortest(buf, res.ptr);
        // Reduces both notations to bare digits: 0.00125 and 1.25e-03 both give 125. The exponent
        // can be dropped because the value was already compared above.
        const auto significant = [](const std::string& s) {
            std::string digits;
            for (char c : s.substr(0, s.find('e'))) {
                if (c >= '0' && c <= '9') digits += c;
            }
            // For zero no other digit is found, and the min turns npos into the full length, so
            // all digits go.
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
            while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
            return digits;
        };
        ASSERT_EQ(significant(text), significant(shortest)) << text;
    }
}

TEST(WriteForm, RefusesValuesNestedBeyondAnyRealRecord) {
    Json deep;
    Json* inner = &deep;
    // Each round replaces the innermost null with an array holding a new null, then moves the
    // pointer to it, building 2000 levels without recursion here.
    for (int i = 0; i < 2000; ++i) {
        *inner = Json::array({nullptr});
        inner = &(*inner)[0];
    }
    EXPECT_THROW(to_write_form(deep), std::exception);
}

}  // namespace
}  // namespace salvadex
