// The watch over silent failures, on a clock the test moves: each condition told once when it
// arises, and one all-clear once everything is well again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "schedule/backup_health.h"
#include "schedule/health_texts.h"

namespace salvadex {
namespace {

using namespace std::chrono_literals;

const TimePoint kStart = *parse_iso("2026-12-12T08:00:00");
const std::string kAllClear = "Backup di nuovo riuscito";
// The detail as the callers hand it over; the expected notices put "Backup non eseguito: " or
// "Errore durante il backup: " in front of it.
const std::string kUnplugged = "la cartella di destinazione non è disponibile (x): collega il disco che la contiene";
const std::string kWatcher = "Controllo delle modifiche non attivo: le modifiche saranno copiate al prossimo backup";
constexpr double kHour = 1.0;
// Intervals are in hours. The 5.0 matters: 5 / 60 in integers would give an interval of 0.
constexpr double kFiveMinutes = 5.0 / 60;
constexpr std::uint64_t kGB = 1'000'000'000;

// Joins a BackupHealth to a clock and a list of notices that the test owns. Both lambdas hold the
// address of this Watch, so it must stay where it was built: a copy would go on reading and
// filling the first one. The members are initialised in the order of declaration, so health comes
// last, after the clock and the list it uses.
struct Watch {
    explicit Watch(std::optional<TimePoint> last_success = kStart)
        : health([this] { return now; }, [this](const std::string& text) { notices.push_back(text); }, last_success) {
        health.check(kHour, true);  // runs repeat from the start
    }
    // The clock moves before the check, so the check judges the new moment. Runs count as switched
    // on here; a case that needs them off calls health.check itself.
    void pass(std::chrono::microseconds span, double interval = kHour) {
        now += span;
        health.check(interval, true);
    }
    TimePoint now = kStart;
    std::vector<std::string> notices;
    BackupHealth health;
};

// One scenario: what is known at the start, the steps, and the complete list of notices expected,
// in order.
struct Case {
    const char* name;
    std::optional<TimePoint> last_success;
    std::function<void(Watch&)> steps;
    std::vector<std::string> notices;
};

// The table is built on the first call and copies the message constants, which are defined above
// it and so are initialised earlier.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"NoSuccessForTwiceTheIntervalIsToldOnceWithTheLastError", kStart,
         [](Watch& w) {
             w.health.run_failed("Errore durante il backup: disco pieno");
             // The limit is two intervals of 1 h without a success, and it must be exceeded. At 2
             // h nothing is told, at 2 h 1 s the notice goes out with the last error, and the
             // later checks and the second failure add nothing until the success brings the
             // all-clear.
             w.pass(2h);  // exactly twice: not yet
             w.pass(1s);
             w.pass(1h);
             w.health.run_failed("Errore durante il backup: disco pieno");
             w.pass(5h);
             w.health.run_succeeded(w.now);
         },
         {"Nessun backup riuscito da 2 ore - Errore durante il backup: disco pieno", kAllClear}},
        {"AShortIntervalStillWaitsAnHour", kStart,
         [](Watch& w) {
             w.health.run_failed("Errore durante il backup: x");
             // Twice five minutes would be 10 min, but the wait has a floor of one hour: 59 min is
             // too early, 61 min is enough.
             w.pass(59min, kFiveMinutes);
             w.pass(2min, kFiveMinutes);
         },
         {"Nessun backup riuscito da 1 ora - Errore durante il backup: x"}},
        {"AProgramJustStartedCountsFromItsStartButTellsFromTheLastSuccess", kStart - 72h,
         [](Watch& w) {
             // The last success is already 72.5 h old here, yet the wait runs from the start of
             // the program, so 30 min is too little. At 125 min the 2 h are exceeded, and the text
             // gives the age of the success itself, 74 h 5 min, as 3 whole days.
             w.pass(30min);
             w.pass(95min);
         },
         {"Nessun backup riuscito da 3 giorni - nessun backup è partito"}},
        {"NeverASuccessAndNoRunStarted", std::nullopt, [](Watch& w) { w.pass(2h + 1s); },
         {"Nessun backup riuscito da 2 ore - nessun backup è partito"}},
        {"RunsSwitchedOffTellNothingAndCountAfreshWhenOn", kStart,
         [](Watch& w) {
             w.now += 10h;
             // Ten hours without a success tell nothing while runs are off. They come back on at
             // 11 h, so the notice is due after 13 h, and its text measures from the success at
             // the start: 13 hours, not 2.
             w.health.check(kHour, false);
             w.pass(1h);  // on again: counted from here
             w.pass(2h + 1s);
         },
         {"Nessun backup riuscito da 13 ore - nessun backup è partito"}},
        {"OneNoticePerOutageAndAnotherForTheNext", kStart,
         [](Watch& w) {
             // Three failed runs, five minutes apart, report the same missing destination; the
             // first report alone makes a notice.
             for (int run = 0; run < 3; ++run) {
                 w.health.destination_unavailable(kUnplugged);
                 w.health.run_failed("Errore durante il backup: " + kUnplugged);
                 w.now += 5min;
             }
             w.health.destination_available();
             w.health.run_succeeded(w.now);
             // The condition was cleared in between, so the same text is due a second time.
             w.health.destination_unavailable(kUnplugged);
         },
         {"Backup non eseguito: " + kUnplugged, kAllClear, "Backup non eseguito: " + kUnplugged}},
        {"ADestinationBackWithARunThatFailsIsNoAllClear", kStart,
         [](Watch& w) {
             w.health.destination_unavailable(kUnplugged);
             w.health.destination_available();
             w.health.run_failed("Errore durante il backup: y");
             // The watcher was never reported as stopped, so this report changes nothing and must
             // add no notice of its own.
             w.health.watcher_running(true);
             w.now += 5min;
             w.health.run_succeeded(w.now);
         },
         {"Backup non eseguito: " + kUnplugged, kAllClear}},
        {"AWatcherStoppedIsToldOnceAndItsReturnClears", kStart,
         [](Watch& w) {
             // Reports may repeat in either state; what produces a notice is the change from one
             // state to the other.
             w.health.watcher_running(false);
             w.health.watcher_running(false);
             w.health.watcher_running(true);
             w.health.watcher_running(true);
         },
         {kWatcher, kAllClear}},
        {"LowSpaceByBytesOrByShare", kStart,
         [](Watch& w) {
             w.health.disk_space(1'500'000'000, 100 * kGB);  // under 2 GB
             w.health.disk_space(1'400'000'000, 100 * kGB);  // still low: no second notice
             w.health.disk_space(60 * kGB, 1000 * kGB);      // 6 %
             // Far above 2 GB, yet low by its share of the disk: the limit lies between the 4 %
             // here and the 6 % of the readings around it, which both give an all-clear.
             w.health.disk_space(40 * kGB, 1000 * kGB);      // 4 %
             w.health.disk_space(3 * kGB, 50 * kGB);         // 6 %, over 2 GB
         },
         {"Spazio quasi esaurito sulla destinazione: 1,5 GB liberi", kAllClear,
          "Spazio quasi esaurito sulla destinazione: 40 GB liberi", kAllClear}},
        {"TwoConditionsAtOnceEndInOneAllClear", kStart,
         [](Watch& w) {
             w.health.watcher_running(false);
             w.health.disk_space(kGB, 500 * kGB);
             // The watcher is back but space is still low, so no all-clear is due yet; it comes
             // with the last condition to end, when 100 GB of 500 are free.
             w.health.watcher_running(true);
             w.health.disk_space(100 * kGB, 500 * kGB);
         },
         {kWatcher, "Spazio quasi esaurito sulla destinazione: 1,0 GB liberi", kAllClear}},
        {"AnOutageTurnedIntoALongFailureClearsOnlyWithASuccess", kStart,
         [](Watch& w) {
             w.health.destination_unavailable(kUnplugged);
             w.health.run_failed("Errore durante il backup: " + kUnplugged);
             // Three hours exceed the limit of two, so a second condition joins the outage and
             // gets its own notice, quoting the last error.
             w.pass(3h);
             w.health.check(kHour, false);  // the user stopped the runs meanwhile
             // Two notices have gone out by now, but the whole sequence must end in a single
             // all-clear.
             w.health.destination_available();
             w.health.run_succeeded(w.now);
         },
         {"Backup non eseguito: " + kUnplugged,
          "Nessun backup riuscito da 3 ore - Errore durante il backup: " + kUnplugged, kAllClear}},
    };
    return all;
}

class HealthNotices : public ::testing::TestWithParam<Case> {};

TEST_P(HealthNotices, AreToldOncePerConditionAndOnceWhenAllIsWell) {
    Watch w(GetParam().last_success);
    GetParam().steps(w);
    // Comparing the whole list also catches a surplus notice or a wrong order, not just a missing
    // one.
    EXPECT_EQ(w.notices, GetParam().notices);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HealthNotices, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The conditions are raised from the least to the most urgent: the destination hides the watcher,
// which hides low space, whatever the order of the reports.
TEST(BackupHealth, TheStatusLineShowsTheFirstConditionThatHoldsAndNothingOnceAllIsWell) {
    Watch w;
    EXPECT_EQ(w.health.status_text(), "");
    w.health.disk_space(kGB, 100 * kGB);
    w.health.watcher_running(false);
    EXPECT_EQ(w.health.status_text(), kWatcher);
    w.health.destination_unavailable(kUnplugged);
    EXPECT_EQ(w.health.status_text(), "Backup non eseguito: " + kUnplugged);
    // A condition hidden on the status line still holds, and shows again below once the two before
    // it have ended.
    EXPECT_TRUE(w.health.active(HealthCondition::low_space));
    w.health.destination_available();
    w.health.watcher_running(true);
    EXPECT_EQ(w.health.status_text(), "Spazio quasi esaurito sulla destinazione: 1,0 GB liberi");
    w.health.disk_space(50 * kGB, 100 * kGB);
    EXPECT_EQ(w.health.status_text(), "");
}

struct TooltipCase {
    const char* name;
    std::optional<const char*> last;
    const char* now;
    const char* text;
};

class Tooltip : public ::testing::TestWithParam<TooltipCase> {};

TEST_P(Tooltip, SaysWhenTheLastSuccessfulBackupWas) {
    const TooltipCase& c = GetParam();
    // No last success is passed on as an empty optional, which gives the text of the "None" case.
    const std::optional<TimePoint> last = c.last ? parse_iso(*c.last) : std::nullopt;
    EXPECT_EQ(health_texts::tooltip(last, *parse_iso(c.now)), c.text);
}

// Today and yesterday go by calendar day, not by hours elapsed: 14:05 is "ieri" at 00:01, under
// ten hours later, while the "Older" case gets a date after less than 48 hours. Seconds are
// dropped, so 14:05:59 shows as 14:05, and a success later than the clock is given its date.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tooltip,
    ::testing::Values(
        TooltipCase{"Today", "2026-12-12T14:05:59", "2026-12-12T23:59:00", "Salvadex - ultimo backup riuscito: oggi alle 14:05"},
        TooltipCase{"Yesterday", "2026-12-11T14:05:00", "2026-12-12T00:01:00",
                    "Salvadex - ultimo backup riuscito: ieri alle 14:05"},
        TooltipCase{"YesterdayAcrossAYear", "2026-12-31T23:59:00", "2027-01-01T00:10:00",
                    "Salvadex - ultimo backup riuscito: ieri alle 23:59"},
        TooltipCase{"YesterdayAfterALeapDay", "2028-02-29T09:07:00", "2028-03-01T08:00:00",
                    "Salvadex - ultimo backup riuscito: ieri alle 09:07"},
        TooltipCase{"Older", "2026-12-12T14:05:00", "2026-12-14T08:00:00",
                    "Salvadex - ultimo backup riuscito: il 12/12/2026 alle 14:05"},
        TooltipCase{"LaterThanTheClock", "2026-12-13T14:05:00", "2026-12-12T08:00:00",
                    "Salvadex - ultimo backup riuscito: il 13/12/2026 alle 14:05"},
        TooltipCase{"None", std::nullopt, "2026-12-12T08:00:00", "Salvadex - nessun backup ancora"}),
    [](const auto& info) { return std::string(info.param.name); });

// Below 10 GB the amount is cut to one decimal, from 10 GB on to whole gigabytes: 1'999'999'999
// bytes read 1,9 and not 2,0, and 123'456'789'012 read 123.
TEST(HealthTexts, FreeSpaceIsNeverRoundedUp) {
    const std::vector<std::pair<std::uint64_t, std::string>> table = {
        {1'999'999'999, "1,9"}, {500'000'000, "0,5"}, {0, "0,0"},
        {9'999'999'999, "9,9"}, {10 * kGB, "10"},     {123'456'789'012, "123"}};
    for (const auto& [bytes, amount] : table)
        EXPECT_EQ(health_texts::low_space(bytes), "Spazio quasi esaurito sulla destinazione: " + amount + " GB liberi")
            << bytes;
}

}  // namespace
}  // namespace salvadex
