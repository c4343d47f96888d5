// The retention by age. Only a folder whose name dates it can go: the name is what the user sees
// and what the run wrote, where the disk's times change with a copy or a restore. A folder named
// later than now (a clock set back) is younger than a day by that reckoning and stays until its
// time has passed; the current folder and the newest complete one stay whatever their names say.
#include <chrono>
#include <cstdint>
#include <map>

#include "engine/retention_entry.h"

namespace salvadex {

namespace {

constexpr auto kDay = std::chrono::hours(24);
constexpr std::int64_t kDaysKept = 30;
constexpr std::int64_t kWeeksKept = 52;

// The calendar day of a stamp "YYYYMMDD_HHMMSS", as days since 1970-01-01.
std::int64_t day_of(const std::string& stamp) {
    using namespace std::chrono;
    const int y = std::stoi(stamp.substr(0, 4));
    const unsigned m = unsigned(std::stoi(stamp.substr(4, 2)));
    const unsigned d = unsigned(std::stoi(stamp.substr(6, 2)));
    return sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count();
}

// The Monday-to-Sunday week of a day number (1970-01-01 was a Thursday, three days past Monday).
std::int64_t week_of(std::int64_t day) {
    const std::int64_t shifted = day + 3;
    return shifted >= 0 ? shifted / 7 : (shifted - 6) / 7;
}

std::string stamp_of(const RetentionEntry& e) { return e.name.substr(7); }

}  // namespace

void choose_history_removals(std::vector<RetentionEntry>& entries, TimePoint now) {
    const std::int64_t today = day_of(format_folder_stamp(now));
    const std::int64_t this_week = week_of(today);

    // The newest complete folder of each day, of each week and of all. Names of one format sort
    // as the times they read as.
    std::map<std::int64_t, const RetentionEntry*> newest_of_day, newest_of_week;
    const RetentionEntry* newest = nullptr;
    const auto newer = [](const RetentionEntry* held, const RetentionEntry& e) { return !held || e.name > held->name; };
    for (const RetentionEntry& e : entries) {
        if (!e.complete || !e.named) continue;
        const std::int64_t day = day_of(stamp_of(e));
        if (newer(newest_of_day[day], e)) newest_of_day[day] = &e;
        if (newer(newest_of_week[week_of(day)], e)) newest_of_week[week_of(day)] = &e;
        if (newer(newest, e)) newest = &e;
    }

    for (RetentionEntry& e : entries) {
        if (!e.complete || !e.named || e.current || &e == newest || now - *e.named < kDay) continue;
        const std::int64_t day = day_of(stamp_of(e));
        const std::int64_t days_ago = today - day;
        const std::int64_t weeks_ago = this_week - week_of(day);
        if (days_ago < kDaysKept && newest_of_day[day] == &e) continue;
        if (weeks_ago < kWeeksKept && newest_of_week[week_of(day)] == &e) continue;
        e.remove = true;
        e.rule = days_ago < kDaysKept    ? "storico: non la più recente del giorno"
                 : weeks_ago < kWeeksKept ? "storico: non la più recente della settimana"
                                          : "storico: oltre 1 anno";
    }

    // A folder whose run never completed lacks files: it goes once a complete folder that stays
    // is newer than it, as with the numbered rule.
    std::optional<TimePoint> newest_kept;
    for (const RetentionEntry& e : entries)
        if (e.complete && !e.remove && e.named && (!newest_kept || *e.named > *newest_kept)) newest_kept = e.named;
    for (RetentionEntry& e : entries) {
        if (e.complete || e.current || !e.named || !newest_kept || !(*e.named < *newest_kept)) continue;
        e.remove = true;
        e.rule = "storico: backup interrotto, ne resta uno completo più recente";
    }
}

}  // namespace salvadex
