// The watch over silent failures in the whole program, its window offscreen: the tray's tooltip
// tells the last successful backup (after a restart too), each condition reaches the tray once and
// its end once more, and the status line shows it when nothing else is there.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <QTest>
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "desktop/tray_icon.h"
#include "mirror/change_notifier.h"
#include "settings/backup_origin.h"

namespace salvadex {
namespace {

using test::AppHarness;
using test::HeldRuns;
using test::TempDir;
using test::wait_until;
using namespace std::chrono_literals;

const std::string kFailed = "Errore durante il backup: ";

// A clock the test moves, shared with the controller.
struct Clock {
    std::shared_ptr<std::atomic<std::int64_t>> us =
        std::make_shared<std::atomic<std::int64_t>>(parse_iso("2026-12-12T14:05:30")->time_since_epoch().count());
    NowFn fn() const {
        return [us = us] { return TimePoint(std::chrono::microseconds(us->load())); };
    }
    void pass(std::chrono::microseconds span) { *us += span.count(); }
};

// A notifier whose start succeeds or not as the test says, and whose thread can die.
class SwitchNotifier : public ChangeNotifier {
public:
    explicit SwitchNotifier(std::shared_ptr<std::atomic<bool>> allowed) : allowed_(std::move(allowed)) {}
    bool start(const std::string&, NotifierCallbacks, std::vector<FolderId>) override { return alive_ = *allowed_; }
    void stop() override { alive_ = false; }
    bool stop_within(std::chrono::milliseconds) override { return !(alive_ = false); }
    bool alive() const override { return alive_ && *allowed_; }

private:
    std::shared_ptr<std::atomic<bool>> allowed_;
    bool alive_ = false;
};

// A program hidden in the tray, on held runs, with the tray's messages caught.
struct HiddenApp {
    explicit HiddenApp(Json record, const Clock& clock, std::function<void(AppOptions&)> more = nullptr)
        : h(std::move(record), clock.fn(), held.starter(), [more](AppOptions& o) {
              o.tray_available = [] { return true; };
              o.health_check = 1h;  // the test looks itself
              o.make_notifier = [] { return std::make_unique<SwitchNotifier>(std::make_shared<std::atomic<bool>>(true)); };
              if (more) more(o);
          }) {
        held.hold();
        h->start_up();
        h->minimize_to_tray();
        h->tray_icon()->set_message_sink([this](const QString&, const QString& text) { sent << text; });
    }
    // One run of the countdown, reported as given.
    void run(bool success, const std::string& message) {
        const std::size_t before = held.started();
        h->run_immediate_backup();
        ASSERT_EQ(held.started(), before + 1);
        held.report(before, success, message);
        ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
    }

    HeldRuns held;
    AppHarness h;
    QStringList sent;
};

Json folders(const TempDir& data) {
    test::write_file(data / "src" / "a.txt", "a");
    return Json{{"source_folder", (data / "src").string()}, {"destination_folder", (data / "dst").string()}};
}

TEST(HealthInApp, TheTooltipTellsTheLastSuccessfulBackupAlsoAfterARestart) {
    TempDir data;
    Clock clock;
    Json stored;
    {
        AppHarness h(folders(data), clock.fn());  // the real worker
        EXPECT_EQ(h->tray_icon()->tooltip(), "Salvadex - nessun backup ancora");
        h->start_backup();
        ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }, 20s));
        ASSERT_EQ(h->status_text(), "Prossimo backup tra 5m 0s") << "a success, and nothing pressing in its place";
        EXPECT_EQ(h->tray_icon()->tooltip(), "Salvadex - ultimo backup riuscito: oggi alle 14:05");
        stored = h.stored();
        h->stop_backup();
    }
    ASSERT_EQ(stored["last_successful_backup"], "2026-12-12T14:05:30");

    clock.pass(24h);
    AppHarness next_day(stored, clock.fn());
    EXPECT_EQ(next_day->tray_icon()->tooltip(), "Salvadex - ultimo backup riuscito: ieri alle 14:05");
    clock.pass(24h);
    next_day->check_health();
    EXPECT_EQ(next_day->tray_icon()->tooltip(), "Salvadex - ultimo backup riuscito: il 12/12/2026 alle 14:05");
}

TEST(HealthInApp, AnOutageAtTheCountdownsRunsIsToldOnceWithOneBoxAndItsEndOnceMore) {
    TempDir data;
    Clock clock;
    Json record = folders(data);
    // A destination the backups went to, now unplugged.
    record[kBackupOriginKey] = origin_to_json(BackupOrigin{(data / "dst" / "backup_20261212_140000").string(),
                                                           {(data / "src").string(), 1, 2},
                                                           {(data / "dst").string(), 3, 4}});
    HiddenApp app(record, clock);

    for (int run = 0; run < 3; ++run) {
        app.run(false, kFailed + "la cartella di destinazione non è disponibile");
        clock.pass(5min);
    }
    ASSERT_EQ(app.sent.size(), 1) << app.sent.join(" | ").toStdString();
    EXPECT_TRUE(app.sent[0].startsWith("Backup non eseguito: la cartella di destinazione non è disponibile ("))
        << app.sent[0].toStdString();
    EXPECT_EQ(app.h.dialogs().calls.size(), 1u) << "one box for the outage, not one at every interval";
    app.h.dialogs().calls.clear();

    app.h->config().set(kBackupOriginKey, nullptr);  // plugged back in, as far as the run can tell
    app.run(true, "Backup incrementale completato! 1 elementi aggiornati in backup_20261212_140000");
    EXPECT_EQ(app.sent, (QStringList{app.sent[0], "Backup di nuovo riuscito"}));

    // A run the user starts into a destination gone is told in the tray as it fails.
    app.h->config().set(kBackupOriginKey, record[kBackupOriginKey]);
    app.h->start_backup();
    const std::string replaced = kFailed + "la cartella di destinazione non è più quella dell'ultimo backup";
    app.held.report(app.held.started() - 1, false, replaced);
    ASSERT_TRUE(wait_until([&] { return !app.h->worker_active(); }));
    ASSERT_EQ(app.sent.size(), 4);
    EXPECT_TRUE(app.sent[2].startsWith("Backup non eseguito: la cartella di destinazione ")) << app.sent[2].toStdString();
    EXPECT_EQ(app.sent[3], QString::fromStdString(replaced));
}

TEST(HealthInApp, NoSuccessForTwiceTheIntervalIsToldOnceNamingTheLastError) {
    TempDir data;
    Clock clock;
    HiddenApp app(folders(data), clock);  // 5 minutes: an hour at least
    app.run(false, kFailed + "accesso negato");
    clock.pass(55min);
    app.h->check_health();
    app.run(false, kFailed + "disco rotto");
    app.run(false, kFailed + "disco rotto");  // the same again: nothing new to tell
    const QStringList per_run = {QString::fromStdString(kFailed + "accesso negato"),
                                 QString::fromStdString(kFailed + "disco rotto")};
    EXPECT_EQ(app.sent, per_run);

    clock.pass(6min);
    app.h->check_health();
    app.h->check_health();
    app.run(false, kFailed + "disco rotto");
    EXPECT_EQ(app.sent, per_run + QStringList{"Nessun backup riuscito da 1 ora - Errore durante il backup: disco rotto"});

    app.run(true, "Backup incrementale completato! 0 elementi aggiornati in backup_20261212_140530");
    EXPECT_EQ(app.sent.size(), 4);
    EXPECT_EQ(app.sent.back(), "Backup di nuovo riuscito");
    app.run(false, kFailed + "disco rotto");  // a new spell of failures is told again
    EXPECT_EQ(app.sent.back(), QString::fromStdString(kFailed + "disco rotto"));
}

TEST(HealthInApp, AWatcherThatCannotStartOrDiesIsToldOnceAndItsReturnClears) {
    TempDir data;
    Clock clock;
    const auto allowed = std::make_shared<std::atomic<bool>>(true);
    HiddenApp app(folders(data), clock, [allowed](AppOptions& o) {
        o.make_notifier = [allowed] { return std::make_unique<SwitchNotifier>(allowed); };
        o.watcher_retry = 1h;
    });
    ASSERT_TRUE(wait_until([&] { return app.h->file_observer() != nullptr; }));

    *allowed = false;  // its thread ends by itself
    app.h->check_health();
    app.h->check_health();
    app.h->start_monitoring();  // and it cannot start again
    const QString stopped = "Controllo delle modifiche non attivo: le modifiche saranno copiate al prossimo backup";
    EXPECT_EQ(app.sent, QStringList{stopped});

    *allowed = true;
    app.h->start_monitoring();
    EXPECT_EQ(app.sent, (QStringList{stopped, "Backup di nuovo riuscito"}));
}

TEST(HealthInApp, LowSpaceAfterARunIsToldOnceAndShownInTheStatusLineInTheCountdownsPlace) {
    TempDir data;
    Clock clock;
    const auto free_bytes = std::make_shared<std::atomic<std::uint64_t>>(1'500'000'000);
    Json record = folders(data);
    record["backup_scheduled"] = true;  // the countdown comes back after every run
    HiddenApp app(record, clock, [free_bytes](AppOptions& o) {
        o.disk_space = [free_bytes](const std::string&) { return DiskSpace{free_bytes->load(), 500'000'000'000}; };
    });
    app.run(true, "Nuova cartella backup creata! 1 elementi copiati in backup_20261212_140530");
    app.run(true, "Backup incrementale completato! 0 elementi aggiornati in backup_20261212_140530");
    const QString low = "Spazio quasi esaurito sulla destinazione: 1,5 GB liberi";
    EXPECT_EQ(app.sent, QStringList{low});

    app.h->restore_from_tray();
    ASSERT_TRUE(wait_until([&] { return app.h->status_text() == low; }, 5s)) << app.h->status_text().toStdString();

    *free_bytes = 80'000'000'000;
    app.run(true, "Backup incrementale completato! 0 elementi aggiornati in backup_20261212_140530");
    ASSERT_TRUE(wait_until([&] { return app.h->status_text().startsWith("Prossimo backup tra "); }, 5s))
        << app.h->status_text().toStdString();
    EXPECT_EQ(app.sent, QStringList{low}) << "shown, the window tells it in its status line only";
}

}  // namespace
}  // namespace salvadex
