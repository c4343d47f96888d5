/*
 * Checks the menu tables for the interval and the limit, the parsing and clamping of chosen or
 * stored values, and the captions built from them. The pure functions are driven by tables of
 * input and expected output. The functions that read the record get a ConfigStore filled through
 * replace() or set(), without loading a file. A file therefore exists only if the code under test
 * saved one, which is how the start-up tests detect a save.
 */
#include "settings/backup_choices.h"

#include <gtest/gtest.h>

#include <cmath>

#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempFolder;

TEST(BackupChoices, TablesInMenuOrderWithTheirFileForms) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const IntervalChoice& c : interval_choices()) rows.emplace_back(c.label, to_write_form(c.hours));
    // The order counts as well as the content. Fractions of an hour are written with enough digits
    // to read back as the same double, and whole hours without a decimal point.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"5 minuti", "0.08333333333333333"}, {"10 minuti", "0.16666666666666666"}, {"30 minuti", "0.5"},
        {"1 ora", "1"}, {"2 ore", "2"}, {"4 ore", "4"}, {"6 ore", "6"}, {"12 ore", "12"}, {"24 ore", "24"}};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(limit_choices(),
              (std::vector<std::string>{"3", "5", "10", "15", "20", "25", "30", "35", "40", "45", "50"}));
}

TEST(BackupChoices, OnlyAStoredTrueChoosesTheHistory) {
    TempFolder dir;
    ConfigStore store(dir.path() / "backup_config.json");
    Json record = default_record();
    EXPECT_FALSE(record.contains(kBackupHistoryKey)) << "a record of an older version has none";
    store.replace(record);
    EXPECT_FALSE(backup_history_on(store));
    // The test is for the JSON value true itself: the text "true", the number 1 and an array
    // holding true all leave the history off.
    const std::pair<Json, bool> cases[] = {{Json(true), true},   {Json(false), false}, {Json("true"), false},
                                           {Json(1), false},     {Json(nullptr), false}, {Json::array({true}), false}};
    for (const auto& [value, on] : cases) {
        store.set(kBackupHistoryKey, value);
        EXPECT_EQ(backup_history_on(store), on) << value.dump();
        // With the history on, its caption takes the place of the limit's.
        EXPECT_EQ(startup_limit_caption(store), on ? "📊 Storico 24 ore · 30 giorni · 1 anno" : "📊 Max 3 backup")
            << value.dump();
    }
}

TEST(BackupChoices, LabelOfAStoredInterval) {
    // Numbers match by value, whatever their type: 1, 1.0 and an unsigned 24 all find their entry.
    // Everything without an entry falls back to five minutes, including 3, the text "1", true, and
    // 0.1666, which is close to ten minutes but not equal to 10.0 / 60.
    const std::pair<Json, const char*> cases[] = {
        {Json(nullptr), "5 minuti"},       {Json(5.0 / 60), "5 minuti"},      {Json(10.0 / 60), "10 minuti"},
        {Json(0.5), "30 minuti"},          {Json(1), "1 ora"},                {Json::parse("1.0"), "1 ora"},
        {Json(24), "24 ore"},              {Json(24u), "24 ore"},             {Json(12.0), "12 ore"},
        {Json(3), "5 minuti"},             {Json(0.1666), "5 minuti"},        {Json("1"), "5 minuti"},
        {Json(true), "5 minuti"},          {Json::array({1}), "5 minuti"},    {Json(-1), "5 minuti"},
    };
    for (const auto& [hours, label] : cases) EXPECT_EQ(parse_hours_to_interval(hours), label) << hours.dump();
}

TEST(BackupChoices, IntervalBelowFiveMinutesIsRaised) {
    struct Case {
        Json hours;
        std::string label;
        std::string stored;  // file form
        std::string shown;
    };
    // Value and label are replaced together: 0.05 hours is 3 minutes, so both become those of 5
    // minutes. NaN needs its own row because it compares false with every number, so a plain "less
    // than" would let it through. Three hours is above the minimum and keeps its own label,
    // although the menu has no such entry.
    const Case cases[] = {
        {Json(0.05), "3 minuti", "0.08333333333333333", "5 minuti"},
        {Json(0), "subito", "0.08333333333333333", "5 minuti"},
        {Json(std::nan("")), "?", "0.08333333333333333", "5 minuti"},
        {Json(nullptr), "?", "0.08333333333333333", "5 minuti"},
        {Json(5.0 / 60), "5 minuti", "0.08333333333333333", "5 minuti"},
        {Json(2), "2 ore", "2", "2 ore"},
        {Json(3), "3 ore", "3", "3 ore"},
    };
    for (const Case& c : cases) {
        const IntervalSetting s = clamp_backup_interval(c.hours, c.label);
        EXPECT_EQ(to_write_form(s.hours), c.stored) << c.label;
        EXPECT_EQ(s.label, c.shown) << c.label;
    }
}

TEST(BackupChoices, LimitLabels) {
    struct Case {
        const char* label;
        // Empty when the label is not a whole number that can be used; shown is then not compared.
        std::optional<std::int64_t> limit;
        const char* shown;
    };
    // Spaces around the number, a plus sign and leading zeros are accepted, and the label stays as
    // typed: "007" gives 7 and shows "007". Below 3, both limit and label become 3. A negative
    // number too long for 64 bits is still below 3 and is raised, while a positive one of that
    // length is refused.
    const Case cases[] = {
        {"3", 3, "3"},      {"5", 5, "5"},     {"50", 50, "50"},  {"1", 3, "3"},         {"0", 3, "3"},
        {"-7", 3, "3"},     {"+10", 10, "+10"}, {" 20 ", 20, " 20 "}, {"007", 7, "007"},
        {"-99999999999999999999999", 3, "3"},
        {"", {}, ""},       {"abc", {}, ""},   {"5.0", {}, ""},   {"1e2", {}, ""},       {"+-5", {}, ""},
        {"5 backup", {}, ""}, {"99999999999999999999999", {}, ""},
    };
    for (const Case& c : cases) {
        const auto s = parse_backup_limit(c.label);
        // An assertion that stops the test, since s is dereferenced below on the strength of it.
        ASSERT_EQ(s.has_value(), c.limit.has_value()) << '"' << c.label << '"';
        if (!s) continue;
        EXPECT_EQ(s->limit, *c.limit) << c.label;
        EXPECT_EQ(s->label, c.shown) << c.label;
    }
}

TEST(BackupChoices, Captions) {
    EXPECT_EQ(backup_interval_caption("1 ora"), "⏰ Backup ogni 1 ora");
    // The caption shows the stored value as JSON text, except that a text loses its quotes: 7.0
    // stays "7.0" and null becomes "null".
    const std::pair<Json, const char*> cases[] = {
        {Json(3), "📊 Max 3 backup"},     {Json(7), "📊 Max 7 backup"},       {Json("10"), "📊 Max 10 backup"},
        {Json(7.0), "📊 Max 7.0 backup"}, {Json(nullptr), "📊 Max null backup"},
    };
    for (const auto& [limit, caption] : cases) EXPECT_EQ(backup_limit_caption(limit), caption);
}

// At start-up a stored 5 becomes 3 and is saved; every other value is shown as stored.
TEST(BackupChoices, StartupCaptionsFromTheRecord) {
    TempFolder dir;
    const fs::path file = dir / "backup_config.json";
    struct Case {
        Json stored;  // backup_limit; an object marks a missing key
        std::string caption;
        Json after;
        bool saved;
    };
    // Serves twice: it marks the row whose key is erased, and it stands in for the absent key when
    // the result is read back, so "still missing" can be compared like any value.
    const Json missing = Json::object();
    const Case cases[] = {
        {Json(5), "📊 Max 3 backup", Json(3), true},
        {Json(5.0), "📊 Max 3 backup", Json(3), true},
        {Json(2), "📊 Max 2 backup", Json(2), false},
        {Json(7), "📊 Max 7 backup", Json(7), false},
        {Json(50), "📊 Max 50 backup", Json(50), false},
        {missing, "📊 Max 3 backup", missing, false},
    };
    for (const Case& c : cases) {
        // A file left by the previous row would make the check for a save succeed wrongly.
        fs::remove(file);
        ConfigStore store(file);
        Json record = default_record();
        if (c.stored == missing) {
            record.erase("backup_limit");
        } else {
            record["backup_limit"] = c.stored;
        }
        store.replace(record);
        EXPECT_EQ(startup_limit_caption(store), c.caption) << c.stored.dump();
        // find() rather than get(), so that a missing key can be told apart from a stored value.
        EXPECT_EQ(store.find("backup_limit").value_or(missing), c.after) << c.stored.dump();
        EXPECT_EQ(fs::exists(file), c.saved) << c.stored.dump();
        if (c.saved) {
            // The whole record is written, not just the changed key.
            EXPECT_EQ(read_bytes(file), to_write_form(store.snapshot()));
            // Looks at the text, where 3 and 3.0 differ; the comma right after the digit rules out
            // "3.0", also for the row that started from 5.0.
            EXPECT_NE(read_bytes(file).find("\"backup_limit\": 3,"), std::string::npos) << "a whole number";
        }
    }

    ConfigStore store(file);
    Json record = default_record();
    // Not in the menu, so the caption falls back to five minutes. Unlike the limit of 5, the
    // record is not corrected to match.
    record["backup_interval_hours"] = 3;
    store.replace(record);
    EXPECT_EQ(startup_interval_caption(store), "⏰ Backup ogni 5 minuti");
    EXPECT_EQ(store.get("backup_interval_hours"), Json(3)) << "the stored value stays";
    // A missing key gives the same caption as a value without an entry.
    record.erase("backup_interval_hours");
    store.replace(record);
    EXPECT_EQ(startup_interval_caption(store), "⏰ Backup ogni 5 minuti");
    store.set("backup_interval_hours", Json::parse("12.0"));
    EXPECT_EQ(startup_interval_caption(store), "⏰ Backup ogni 12 ore");
}

}  // namespace
}  // namespace salvadex
