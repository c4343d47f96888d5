// The change watcher's life: the mirror it feeds, start and stop, the restart rule.
#include <chrono>
#include <optional>
#include <thread>

#include "app/salvadex_app.h"
#include "engine/folder_identity.h"
#include "mirror/event_scope.h"
#include "ui/path_text.h"

namespace salvadex {

namespace {

constexpr int kRestartDelayMs = 1000;
constexpr int kCountdownRefreshMs = 3000;
// Closing waits this long for a watcher busy with an event (a large copy) before leaving it.
constexpr std::chrono::milliseconds kCloseWait{200};

}  // namespace

void SalvadexApp::build_mirror() {
    MirrorContext ctx{
        // The settings as typed; the fields save them to the record on every change, and the
        // record is what other threads may read.
        [config = config_] {
            return std::pair{stored_text(*config, "source_folder"), stored_text(*config, "destination_folder")};
        },
        *state_,
        *config_,
        *guard_,
        [this](const std::string& text) {
            poster_->post(0, [this, text] { set_status(QString::fromStdString(text)); });
        },
        [this] { scheduler_->request_tick(kCountdownRefreshMs); },
        options_.log,
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
        [this](const std::string& text) { poster_->post(0, [this, text] { notify_failure_in_tray(text); }); },
    };
    mirror_ = std::make_shared<MirrorOperations>(std::move(ctx));
    delay_timer_ = std::make_unique<DelayTimer>();
}

void SalvadexApp::start_monitoring() {
    const std::string source = root_->source_entry->text().toStdString();
    const std::string destination = root_->dest_entry->text().toStdString();
    if (source.empty() || destination.empty()) return;
    if (!path_exists(QString::fromStdString(source))) return;

    // At most one watcher. A live one of the same source stays (two starts in a row, from the
    // start-up post and the restart rule, must not leave a gap); one of another source gives
    // way, so the watch follows the source setting.
    if (file_observer_ && file_observer_->alive() && watched_source_ == source && state_->monitoring_enabled) return;
    if (file_observer_) {
        file_observer_->stop();
        file_observer_.reset();
    }

    auto handler = FileChangeHandler::create(mirror_, *delay_timer_);
    auto notifier = options_.make_notifier ? options_.make_notifier() : make_change_notifier();
    // What the program writes itself is never mirrored, so the mirror cannot feed itself: the
    // notifier does not watch the destination when it lies inside the source (device and inode,
    // when it exists now), and events inside the program's own folders are dropped (they may be
    // made later). A source inside the destination is mirrored like any other.
    std::vector<FolderId> skip;
    if (const UniqueFolder folder = open_named_folder(destination)) {
        if (const std::optional<FolderId> id = id_of_folder(folder.get())) skip.push_back(*id);
    }
    NotifierCallbacks callbacks;
    callbacks.on_event = deliver_outside_own_folders([handler](const ChangeEvent& event) { handler->on_event(event); },
                                                     [config = config_] {
                                                         return std::pair{stored_text(*config, "source_folder"),
                                                                          stored_text(*config, "destination_folder")};
                                                     });
    callbacks.log = options_.log;
    // Changes the notifier missed (its queue overflowed): the whole copy is brought in line now.
    callbacks.on_changes_lost = [handler] { handler->on_changes_lost(); };
    if (!notifier->start(source, std::move(callbacks), std::move(skip))) {
        // No watch to be had now (the system's table of watchers full, say): said, and tried
        // again later rather than given up in silence.
        log("Impossibile avviare il controllo delle modifiche di " + source + ": nuovo tentativo tra un minuto");
        set_status(QStringLiteral("Controllo delle modifiche non attivo: nuovo tentativo tra un minuto"));
        health_->watcher_running(false);
        if (!watcher_retry_pending_) {
            watcher_retry_pending_ = true;
            poster_->post(int(options_.watcher_retry.count()), [this] {
                watcher_retry_pending_ = false;
                start_monitoring();
            });
        }
        return;
    }

    file_handler_ = std::move(handler);
    file_observer_ = std::move(notifier);
    watched_source_ = source;
    state_->monitoring_enabled = true;
    health_->watcher_running(true);
}

void SalvadexApp::stop_monitoring() {
    if (file_observer_) {
        file_observer_->stop();
        file_observer_.reset();
    }
    state_->monitoring_enabled = false;
}

void SalvadexApp::apply_monitoring_restart_rule() {
    if (!state_->monitoring_enabled || !file_observer_ || !file_observer_->alive()) {
        poster_->post(kRestartDelayMs, [this] { start_monitoring(); });
    }
}

void SalvadexApp::_process_pending_deletions() {
    // Folder deletions the change handler held back during a run.
    if (file_handler_) file_handler_->process_pending_deletions();
}

void SalvadexApp::stop_monitoring_for_closing() {
    if (file_observer_ && !file_observer_->stop_within(kCloseWait)) {
        watcher_left_running_ = true;  // it finishes its event on its own; the process ends first
        (void)file_observer_.release();
    }
    file_observer_.reset();
    state_->monitoring_enabled = false;
}

bool SalvadexApp::mirror_busy() const { return watcher_left_running_ || (delay_timer_ && delay_timer_->busy()); }

}  // namespace salvadex
