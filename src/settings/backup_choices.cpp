/*
 * Turns the stored or chosen interval and limit into values for the record and captions for the
 * buttons. Interval labels are looked up in one table of rows, while limits are parsed from their
 * text. At start-up the captions come straight from the record, and only startup_limit_caption may
 * change and save it; the other functions leave storing to their caller.
 */
#include "settings/backup_choices.h"

#include <charconv>
#include <cmath>

namespace salvadex {

const std::vector<IntervalChoice>& interval_choices() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The first row uses the same 5.0 / 60 as kMinIntervalHours, so a clamped interval
    // finds its label again.
    static const std::vector<IntervalChoice> rows = {
        {"5 minuti", Json(5.0 / 60)},
        {"10 minuti", Json(10.0 / 60)},
        {"30 minuti", Json(0.5)},
        {"1 ora", Json(1)},
        {"2 ore", Json(2)},
        {"4 ore", Json(4)},
        {"6 ore", Json(6)},
        {"12 ore", Json(12)},
        {"24 ore", Json(24)},
    };
    return rows;
}

const std::vector<std::string>& limit_choices() {
    static const std::vector<std::string> labels = {"3",  "5",  "10", "15", "20", "25",
                                                    "30", "35", "40", "45", "50"};
    return labels;
}

bool backup_history_on(const ConfigStore& config) {
    const std::optional<Json> stored = config.find(kBackupHistoryKey);
    return stored && stored->is_boolean() && stored->get<bool>();
}

std::string backup_history_caption() { return "📊 Storico 24 ore · 30 giorni · 1 anno"; }

std::string parse_hours_to_interval(const Json& hours) {
    if (!hours.is_number()) return kMinIntervalLabel;
    const double value = hours.get<double>();
    for (const IntervalChoice& row : interval_choices()) {
        // Exact comparison of doubles: 0.5 finds "30 minuti", whereas 0.08 or 3 matches no row and
        // gets the fallback label.
        if (row.hours.get<double>() == value) return row.label;
    }
    return kMinIntervalLabel;
}

IntervalSetting clamp_backup_interval(const Json& hours, const std::string& label) {
    // Written so that NaN also falls to the minimum.
    if (!hours.is_number() || !(hours.get<double>() >= kMinIntervalHours)) {
        return {Json(kMinIntervalHours), kMinIntervalLabel};
    }
    // The label is not checked against the hours, and there is no upper bound: the caller must
    // pass a matching pair.
    return {hours, label};
}

std::optional<LimitSetting> parse_backup_limit(std::string_view label) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::string_view text = label;
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Reached by blanks alone or by a lone sign.
    if (text.empty()) return std::nullopt;
    // Needed before from_chars, which takes a minus sign itself and stops quietly at the first
    // other character: "+-5" and "5x" are refused here.
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }

    const LimitSetting minimum{kMinBackupLimit, std::to_string(kMinBackupLimit)};
    // "-0" gives 3 as well, and a negative number too long for 64 bits is still accepted, unlike a
    // positive one.
    if (negative) return minimum;  // whatever its size, it is below the minimum
    std::int64_t n = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;  // too large
    if (n < kMinBackupLimit) return minimum;
    // The label keeps its blanks and sign: " +10 " gives the limit 10 with the text " +10 ".
    return LimitSetting{n, std::string(label)};
}

bool apply_startup_limit_rule(Json& limit) {
    // Compared as a double, so 5 and 5.0 both match; the text "5" does not.
    if (!limit.is_number() || limit.get<double>() != 5.0) return false;
    limit = kMinBackupLimit;
    return true;
}

std::string backup_interval_caption(const std::string& label) { return "⏰ Backup ogni " + label; }

std::string backup_limit_caption(const Json& limit) {
    const std::string text = limit.is_string() ? limit.get<std::string>() : to_write_form(limit);
    return "📊 Max " + text + " backup";
}

std::string startup_interval_caption(const ConfigStore& config) {
    const Json hours = config.find("backup_interval_hours").value_or(Json(kMinIntervalHours));
    return backup_interval_caption(parse_hours_to_interval(hours));
}

std::string startup_limit_caption(ConfigStore& config) {
    bool changed = false;
    // Test and change share one with_lock call, so no other user of that lock can come between
    // them. A missing key yields 3 for the caption without being added to the record.
    const Json limit = config.with_lock([&](Json& record) {
        if (!record.is_object()) record = Json::object();
        if (!record.contains("backup_limit")) return Json(kMinBackupLimit);
        Json& stored = record["backup_limit"];
        changed = apply_startup_limit_rule(stored);
        // The lambda returns by value, so the caption is built from a copy and not from a
        // reference into the record.
        return stored;
    });
    if (changed) config.save_config();  // result ignored, like every save of a choice
    // The history only decides the caption: the limit rule above has been applied either way.
    return backup_history_on(config) ? backup_history_caption() : backup_limit_caption(limit);
}

}  // namespace salvadex
