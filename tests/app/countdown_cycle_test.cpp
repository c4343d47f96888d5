// The countdown driven by the real controller and event loop: a whole cycle with a tiny
// interval, and a countdown that goes on from its stored moment after a restart.
#include <algorithm>
#include <filesystem>

#include <QTest>
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::TempDir;
using test::wait_until;
using namespace std::chrono_literals;

long count_of(const std::vector<QString>& seen, const QString& text) {
    return std::count(seen.begin(), seen.end(), text);
}

// The menus clamp the interval, the file does not: three seconds is written straight into it.
TEST(CountdownCycle, RunCountdownAndNextRunWithATinyInterval) {
    TempDir data;
    test::write_file(data / "src" / "a.txt", "a");
    AppHarness h(Json{{"source_folder", (data / "src").string()},
                      {"destination_folder", (data / "dst").string()},
                      {"backup_interval_hours", 3.0 / 3600}});
    h->window().main_btn->click();

    // First run, then the countdown of the full interval, then the run it starts.
    ASSERT_TRUE(wait_until([&] { return count_of(h.statuses(), "Backup completato!") >= 2; }, 15s));
    const auto& seen = h.statuses();
    const auto first = std::find(seen.begin(), seen.end(), QString("Backup completato!"));
    const auto second = std::find(first + 1, seen.end(), QString("Backup completato!"));
    const std::vector<QString> between(first + 1, second);
    ASSERT_FALSE(between.empty());
    EXPECT_EQ(between.front(), "Prossimo backup tra 0m 0s") << "the form right after a run";
    EXPECT_GE(count_of(between, "Prossimo backup tra 1s"), 1) << "the ticks count down";
    // The trigger and the tick at zero both ask for a run; only one starts.
    EXPECT_EQ(count_of(between, "Backup in corso..."), 1);

    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
    EXPECT_TRUE(h->state().backup_scheduled);
    EXPECT_TRUE(h->scheduler().tick_pending()) << "the next cycle has begun";
    EXPECT_TRUE(h.stored()["timer_start_time"].is_string());
    EXPECT_EQ(h.dialogs().calls.size(), 0u);
}

// Runs that go to their end with items they could not copy are finished runs: each report stays
// in the status line in the error style, then the countdown takes over and starts the next run,
// in the same session and without a box.
TEST(CountdownCycle, RunsFinishedWithSkippedItemsGoOnAtEveryIntervalWithoutABox) {
    TempDir data;
    test::write_file(data / "src" / "a.txt", "a");
    test::HeldRuns held;
    held.hold();
    AppHarness h(Json{{"source_folder", (data / "src").string()},
                      {"destination_folder", (data / "dst").string()},
                      {"backup_interval_hours", 8.0 / 3600}},
                 system_now, held.starter());
    const std::shared_ptr<void> end_held(nullptr, [&](void*) { held.end_all(h.app()); });
    const QString report =
        QString::fromStdString("Backup completato con errori: 1 elementi non copiati, ad esempio " +
                               (data / "src" / "a.txt").string());
    h->window().main_btn->click();

    for (std::size_t run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(wait_until([&] { return held.started() == run + 1; }, 20s));
        held.report(run, false, report.toStdString());
        ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
        EXPECT_EQ(h->status_text(), report);
        EXPECT_EQ(h->status_style(), StatusStyle::error);
        EXPECT_TRUE(h->state().backup_scheduled);
        EXPECT_EQ(h->window().main_btn->text(), QString::fromUtf8(captions::stop));
        EXPECT_TRUE(h->window().main_btn->isEnabled());
        const std::size_t shown = h.statuses().size();
        ASSERT_TRUE(wait_until([&] { return h->status_text().startsWith("Prossimo backup tra"); }, 20s));
        EXPECT_EQ(h.statuses().size(), shown + 1) << "the report was the text until the countdown";
    }
    ASSERT_TRUE(wait_until([&] { return held.started() == 3; }, 20s));
    EXPECT_TRUE(h.dialogs().calls.empty());
}

TEST(CountdownCycle, ClosingAndStartingAgainGoesOnFromTheStoredMoment) {
    TempDir data;
    test::write_file(data / "src" / "a.txt", "a");
    Json record{{"source_folder", (data / "src").string()},
                {"destination_folder", (data / "dst").string()},
                {"backup_interval_hours", 1}};
    Json stored;
    {
        AppHarness first(record);
        first->start_up();
        first->window().main_btn->click();
        ASSERT_TRUE(wait_until([&] { return !first->worker_active(); }));
        ASSERT_EQ(first->status_text(), "Prossimo backup tra 60m 0s");
        first->on_closing();
        stored = first.stored();
    }
    ASSERT_EQ(stored["backup_scheduled"], true);
    ASSERT_TRUE(stored["timer_start_time"].is_string());
    ASSERT_EQ(stored["backup_running"], false);

    // The countdown began ten minutes before the new start.
    stored["timer_start_time"] = format_iso(system_now() - std::chrono::minutes(10));
    AppHarness second(stored);
    second->start_up();
    EXPECT_EQ(second->status_text(), "Backup ripristinato - Timer attivo");
    EXPECT_EQ(second->window().main_btn->text(), QString::fromUtf8(captions::stop));
    ASSERT_TRUE(wait_until([&] { return second->status_text().startsWith("Prossimo backup tra"); }, 3s));
    EXPECT_TRUE(second->status_text().startsWith("Prossimo backup tra 49m ")) << second->status_text().toStdString();
    EXPECT_FALSE(second->worker_active()) << "a countdown still running starts no run";
}

}  // namespace
}  // namespace salvadex
