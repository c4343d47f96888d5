// The real controller after the machine slept past several intervals (the wall clock jumps
// ahead, the program's timers do not count the sleep): exactly one run starts, whether it
// succeeds or fails, and then the countdown takes over again.
#include <atomic>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

using test::AppHarness;
using test::TempDir;
using test::wait_until;
using namespace std::chrono_literals;

TEST(MissedIntervals, AWakeAfterSeveralIntervalsStartsOneRun) {
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "the run on waking succeeds" : "the run on waking fails");
        TempDir data;
        test::write_file(data / "src" / "a.txt", "a");
        auto slept = std::make_shared<std::atomic<std::int64_t>>(0);  // seconds the wall clock jumped
        test::HeldRuns held;
        held.hold();
        AppHarness h(Json{{"source_folder", (data / "src").string()},
                          {"destination_folder", (data / "dst").string()},
                          {"backup_interval_hours", 1}},
                     [slept] { return system_now() + std::chrono::seconds(slept->load()); }, held.starter());
        const std::shared_ptr<void> end_held(nullptr, [&](void*) { held.end_all(h.app()); });

        h->window().main_btn->click();
        ASSERT_TRUE(wait_until([&] { return held.started() == 1; }));
        held.report(0, true, "Nuova cartella backup creata! 1 elementi copiati in backup_x");
        ASSERT_TRUE(wait_until([&] { return h->status_text() == "Prossimo backup tra 60m 0s"; }));
        ASSERT_TRUE(h->scheduler().next_run_trigger_pending());

        slept->store(3 * 3600 + 1800);  // three and a half intervals
        ASSERT_TRUE(wait_until([&] { return held.started() == 2; }, 5s)) << "no run on waking";
        EXPECT_FALSE(wait_until([&] { return held.started() > 2; }, 1500ms)) << "a second run for the missed intervals";
        EXPECT_FALSE(h->scheduler().next_run_trigger_pending()) << "the trigger from before the sleep is spent";

        held.report(1, succeeds, succeeds ? "Backup incrementale completato! 0 elementi aggiornati in backup_x"
                                          : "Errore durante il backup: destinazione non raggiungibile");
        ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
        if (succeeds) {
            ASSERT_TRUE(wait_until([&] { return h->status_text() == "Prossimo backup tra 60m 0s"; }));
            EXPECT_TRUE(h->scheduler().next_run_trigger_pending());
        }
        EXPECT_FALSE(wait_until([&] { return held.started() > 2; }, 2500ms)) << "a run after the one on waking";
    }
}

}  // namespace
}  // namespace salvadex
