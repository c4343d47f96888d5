// The retention by age ("Storico"), through whole runs on a fake clock in Europe/Rome: after each
// run the folders left must be exactly those a plain model of the rule keeps, over more than a
// year of irregular runs; and the folders it must never remove.
#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "engine/backup_records.h"
#include "engine/engine_fixture.h"
#include "engine/scoped_time_zone.h"
#include "settings/backup_choices.h"

namespace salvadex::test {
namespace {

// The model, written from the rule's words with the C library alone.
namespace model {

std::tm local(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

std::string name_at(std::time_t t) {
    const std::tm tm = local(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "backup_%Y%m%d_%H%M%S", &tm);
    return buf;
}

// The instant a name reads as in local time.
std::time_t time_of(const std::string& name) {
    std::tm tm{};
    tm.tm_year = std::stoi(name.substr(7, 4)) - 1900;
    tm.tm_mon = std::stoi(name.substr(11, 2)) - 1;
    tm.tm_mday = std::stoi(name.substr(13, 2));
    tm.tm_hour = std::stoi(name.substr(16, 2));
    tm.tm_min = std::stoi(name.substr(18, 2));
    tm.tm_sec = std::stoi(name.substr(20, 2));
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The calendar date as a day count, through noon UTC of that date.
long day_count(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    return long(::timegm(&tm) / 86400);
}
long day_of_name(const std::string& name) {
    return day_count(std::stoi(name.substr(7, 4)), std::stoi(name.substr(11, 2)), std::stoi(name.substr(13, 2)));
}
long today(std::time_t now) {
    const std::tm tm = local(now);
    return day_count(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}
// The day count of the Monday that begins the day's week.
long monday_of(long day) {
    std::time_t t = std::time_t(day) * 86400 + 12 * 3600;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return day - (tm.tm_wday + 6) % 7;  // tm_wday: 0 is Sunday
}

// What goes of `folders` after the run at `now` that made `made`, with the rule it falls under.
std::map<std::string, std::string> removals(const std::set<std::string>& folders, const std::string& made,
                                            std::time_t now) {
    std::map<long, std::string> newest_of_day, newest_of_week;
    for (const std::string& f : folders) {
        std::string& d = newest_of_day[day_of_name(f)];
        d = std::max(d, f);
        std::string& w = newest_of_week[monday_of(day_of_name(f))];
        w = std::max(w, f);
    }
    const long days_now = today(now);
    std::map<std::string, std::string> out;
    for (const std::string& f : folders) {
        if (f == made || f == *folders.rbegin()) continue;      // the current one, the newest one
        if (now - time_of(f) < 24 * 3600) continue;              // the last 24 hours (and the future)
        const long days_ago = days_now - day_of_name(f);
        const long weeks_ago = (monday_of(days_now) - monday_of(day_of_name(f))) / 7;
        if (days_ago < 30 && newest_of_day[day_of_name(f)] == f) continue;
        if (weeks_ago < 52 && newest_of_week[monday_of(day_of_name(f))] == f) continue;
        out[f] = days_ago < 30    ? "storico: non la più recente del giorno"
                 : weeks_ago < 52 ? "storico: non la più recente della settimana"
                                  : "storico: oltre 1 anno";
    }
    return out;
}

}  // namespace model

class HistoryRetentionTest : public EngineFixture {
public:
    HistoryRetentionTest() {
        config->set(kBackupHistoryKey, true);
        config->set("backup_limit", 3);  // left for an older version: the history does not use it
        config->set("backup_interval_hours", nullptr);
        config->set_write_fn([](const fs::path&, const std::string&) { return true; });
        write_file("notes.txt", "notes", 1000 * kSec);
    }

    // One whole run making a new folder at t; its report.
    std::pair<bool, std::string> run_at(std::time_t t) {
        clock = TimePoint(std::chrono::seconds(t));
        config->set("force_new_backup_folder", true);
        state.backup_running = true;
        logs.clear();
        reports.clear();
        make_engine().run_backup(source, dest);
        return reports.empty() ? std::pair{false, std::string("no report")} : reports.back();
    }

    std::set<std::string> left() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dest))
            if (e.path().filename() != kRecordsFolder) out.insert(e.path().filename().string());
        return out;
    }

    // The removal lines of the last run, by folder.
    std::map<std::string, std::string> removal_lines() const {
        const std::string head = "Eliminata cartella backup (";
        std::map<std::string, std::string> out;
        for (const std::string& l : logs) {
            if (l.rfind(head, 0) != 0) continue;
            const size_t close = l.find("): ");
            out[l.substr(close + 3)] = l.substr(head.size(), close - head.size());
        }
        return out;
    }
};

// 400 days from mid-December 2023: a year end, the leap day, both changes of summer time, ten
// days off, a burst of runs within one hour, runs across the ends of weeks and another year end.
std::vector<std::time_t> schedule() {
    std::vector<std::time_t> runs;
    std::mt19937 random(20231215);
    const std::time_t first = HistoryRetentionTest::local_time(2023, 12, 15, 0, 0);
    const std::time_t off_from = HistoryRetentionTest::local_time(2024, 6, 3, 0, 0);
    const std::time_t off_to = HistoryRetentionTest::local_time(2024, 6, 13, 0, 0);
    for (int day = 0; day < 400; ++day) {
        const std::time_t midnight = first + std::time_t(day) * 86400;
        const int count = int(random() % 4);  // 0 to 3 runs a day
        for (int i = 0; i < count; ++i) {
            const std::time_t t = midnight + std::time_t(random() % 86400);
            if (t < off_from || t >= off_to) runs.push_back(t);
        }
    }
    // A burst: every 5 minutes for an hour.
    for (int i = 0; i < 12; ++i) runs.push_back(HistoryRetentionTest::local_time(2024, 5, 15, 10, 0) + i * 300);
    // Summer time begins (2:00 becomes 3:00) on 31 March 2024: every 25 minutes by the real clock.
    const std::time_t spring = HistoryRetentionTest::local_time(2024, 3, 31, 1, 5);
    for (int i = 0; i < 6; ++i) runs.push_back(spring + i * 1500);
    // It ends (3:00 becomes 2:00 again) on 27 October 2024: names of the hour that comes twice.
    const std::time_t autumn = HistoryRetentionTest::local_time(2024, 10, 27, 1, 40);
    for (int i = 0; i < 8; ++i) runs.push_back(autumn + i * 1500);
    for (const auto& [y, m, d, h, min] : std::vector<std::array<int, 5>>{
             {2023, 12, 31, 23, 59}, {2024, 1, 1, 0, 1},      // year end
             {2024, 2, 28, 23, 58}, {2024, 2, 29, 12, 0}, {2024, 3, 1, 0, 2},  // leap day
             {2024, 9, 8, 23, 55}, {2024, 9, 9, 0, 5},        // Sunday to Monday
             {2024, 7, 10, 12, 0}, {2024, 7, 10, 13, 0}, {2024, 7, 11, 12, 0},  // 24 hours to the second
             {2024, 12, 31, 23, 50}, {2025, 1, 1, 0, 10}})    // the next year end
        runs.push_back(HistoryRetentionTest::local_time(y, m, d, h, min));
    std::sort(runs.begin(), runs.end());
    // A minute apart at least, so that no two runs share a folder name.
    std::vector<std::time_t> spaced;
    for (const std::time_t t : runs)
        if (spaced.empty() || t - spaced.back() >= 60) spaced.push_back(t);
    return spaced;
}

TEST_F(HistoryRetentionTest, KeepsExactlyWhatThePlainRuleKeepsOverFourHundredDays) {
    const ScopedTimeZone tz("Europe/Rome");
    std::set<std::string> expected;
    std::set<std::string> rules_met;
    const std::vector<std::time_t> runs = schedule();
    for (const std::time_t t : runs) {
        const std::string made = model::name_at(t);
        const auto [ok, text] = run_at(t);
        ASSERT_TRUE(ok) << made << ": " << text;
        expected.insert(made);
        const std::map<std::string, std::string> gone = model::removals(expected, made, t);
        for (const auto& [f, rule] : gone) {
            expected.erase(f);
            rules_met.insert(rule);
        }
        ASSERT_EQ(left(), expected) << "after the run of " << made;
        ASSERT_EQ(removal_lines(), gone) << "after the run of " << made;
    }
    // The table did reach every rule, and what is left spans the year.
    EXPECT_GT(runs.size(), 500u);
    EXPECT_EQ(rules_met.size(), 3u);
    EXPECT_GT(runs.back() - model::time_of(*expected.begin()), 350 * 86400);
}

// Folders made by hand with the records a run writes, then one retention at a fixed time.
class HistoryRetentionCases : public HistoryRetentionTest {
public:
    void make(const std::string& name, FolderRecord::State state) {
        make_dir(name, dest);
        const UniqueFolder d = open_named_folder(dest);
        const TimePoint made = parse_folder_stamp(name.substr(7)).value_or(TimePoint{});
        if (state == FolderRecord::State::open) record_folder_open(d.get(), name, made, FolderId{1, 2});
        else if (state == FolderRecord::State::complete)
            record_folder_complete(d.get(), name, made, FolderId{1, 2}, SeenListing());
    }
};

TEST_F(HistoryRetentionCases, NeverRemovesTheCurrentOrTheNewestWhateverTheirNamesSay) {
    const ScopedTimeZone tz("Europe/Rome");
    using S = FolderRecord::State;
    // The clock was set back a year: the current folder is named before all the others.
    make("backup_20240110_080000", S::complete);  // the current one, made a moment ago
    make("backup_20250103_090000", S::complete);  // a day past the newest, by its name
    make("backup_20250103_100000", S::complete);  // same day
    make("backup_20250104_100000", S::complete);  // the newest by name
    make("backup_20231201_100000", S::complete);  // the newest of its week, six weeks ago: stays
    make("backup_20231201_090000", S::complete);  // not the newest of its day: goes
    make("backup_20240110_070000", S::open);      // cut off, a complete newer one stays: goes
    make("backup_20240109_080000", S::unknown);   // an older version's folder, the newest of its day
    make("backup_20241399_256199", S::complete);  // no date in its digits: never removed
    state.set_current_backup_folder(dest + "/backup_20240110_080000");
    clock = parse_folder_stamp("20240110_080005");

    make_engine().manage_backup_limit(dest, source);

    EXPECT_EQ(left(), (std::set<std::string>{"backup_20240110_080000", "backup_20250103_090000",
                                             "backup_20250103_100000", "backup_20250104_100000",
                                             "backup_20231201_100000", "backup_20240109_080000",
                                             "backup_20241399_256199"}));
    EXPECT_EQ(removal_lines(), (std::map<std::string, std::string>{
                                   {"backup_20231201_090000", "storico: non la più recente della settimana"},
                                   {"backup_20240110_070000",
                                    "storico: backup interrotto, ne resta uno completo più recente"}}));
}

TEST_F(HistoryRetentionCases, ACutOffFolderStaysWhileNothingCompleteIsNewer) {
    const ScopedTimeZone tz("Europe/Rome");
    using S = FolderRecord::State;
    make("backup_20240101_100000", S::complete);
    make("backup_20240101_120000", S::complete);  // current
    make("backup_20240101_130000", S::open);      // newer than anything complete
    state.set_current_backup_folder(dest + "/backup_20240101_120000");
    clock = parse_folder_stamp("20240105_120000");

    make_engine().manage_backup_limit(dest, source);

    EXPECT_EQ(left(), (std::set<std::string>{"backup_20240101_120000", "backup_20240101_130000"}));
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "Eliminata cartella backup (storico: non la più recente del giorno): backup_20240101_100000"}));
    EXPECT_EQ(progress, (std::vector<std::pair<double, std::string>>{{0, "Eliminata cartella: backup_20240101_100000"}}));
}

TEST_F(HistoryRetentionCases, OnlyAStoredTrueChoosesTheHistory) {
    const ScopedTimeZone tz("Europe/Rome");
    for (const Json& value : {Json(false), Json("true"), Json(1), Json(nullptr)}) {
        SCOPED_TRACE(value.dump());
        fs::remove_all(dest);
        fs::create_directories(dest);
        logs.clear();
        for (const char* n : {"backup_20240101_100000", "backup_20240101_110000", "backup_20240101_120000",
                              "backup_20240101_130000"})
            make(n, FolderRecord::State::complete);
        config->set(kBackupHistoryKey, value);
        clock = parse_folder_stamp("20240101_130005");
        make_engine().manage_backup_limit(dest, source);
        // The numbered rule, limit 3, whatever the folders' age.
        EXPECT_EQ(left(), (std::set<std::string>{"backup_20240101_110000", "backup_20240101_120000",
                                                 "backup_20240101_130000"}));
        EXPECT_EQ(logs, (std::vector<std::string>{"Eliminata cartella backup: backup_20240101_100000"}));
    }
}

}  // namespace
}  // namespace salvadex::test
