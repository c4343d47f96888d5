#include "app/backup_worker.h"

#include <atomic>

#include "engine/background_priority.h"
#include "engine/backup_engine.h"

namespace salvadex {

namespace {

void worker_body(const WorkerLink& link, const std::string& source, const std::string& destination) {
    const BackgroundPriority low;  // the whole run, on this thread that ends with it
    auto relay = std::make_shared<ProgressRelay>();
    auto reported = std::make_shared<std::atomic<bool>>(false);

    const auto progress = [channel = link.channel, relay, on_progress = link.on_progress](
                              double value, const std::string& text) {
        // At most one delivery is queued; it shows whatever is latest when it runs.
        if (!relay->offer(value, text)) return;
        channel->post(0, [relay, on_progress] {
            if (std::optional<ProgressUpdate> update = relay->take()) on_progress(*update);
        });
    };
    const auto report = [channel = link.channel, relay, reported, on_report = link.on_report](
                            bool success, const std::string& message) {
        if (reported->exchange(true)) return;  // one report per run reaches the controller
        channel->post(0, [relay, on_report, success, message] {
            on_report(success, message, relay->finish());
        });
    };

    BackupEngine engine(EngineContext{*link.config, *link.state, *link.guard, progress, report, link.log, link.now});
    try {
        engine.run_backup(source, destination);
    } catch (const std::exception& e) {
        // The engine reports its own failures; this only keeps the run from ending unreported.
        report(false, std::string("Errore durante il backup: ") + e.what());
    } catch (...) {
        report(false, "Errore durante il backup: errore sconosciuto");
    }
}

}  // namespace

std::thread::id start_backup_worker(WorkerLink link, std::string source, std::string destination) {
    std::thread worker([link = std::move(link), source = std::move(source), destination = std::move(destination)] {
        worker_body(link, source, destination);
    });
    const std::thread::id id = worker.get_id();
    worker.detach();  // nothing waits for a run; closing the program cuts it off
    return id;
}

}  // namespace salvadex
