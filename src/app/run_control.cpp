// Starting, stopping and completing backup runs.
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/backup_worker.h"
#include "app/salvadex_app.h"
#include "engine/destination_check.h"
#include "schedule/stored_run_state.h"
#include "ui/path_text.h"

namespace salvadex {

namespace {

const QString start_caption = QString::fromUtf8(captions::start);
const QString running_caption = QString::fromUtf8(captions::running);
const QString stop_caption = QString::fromUtf8(captions::stop);

constexpr int countdown_restart_delay_ms = 2000;
constexpr int plain_style_delay_ms = 3000;

// A run that went through to its end but left some items as they were (unreadable, refused by
// the backup): its report fails, yet the backup is made and the repetition goes on.
bool finished_with_skipped_items(bool success, const std::string& message) {
    return !success && message.rfind("Backup completato con errori:", 0) == 0;
}

}  // namespace

void SalvadexApp::toggle_backup() {
    // The flags decide, never the caption; a start waiting for a stopped run counts as started.
    if (state_->backup_running || state_->backup_scheduled || start_pending_) {
        stop_backup();
    } else {
        start_backup();
    }
}

void SalvadexApp::start_backup() {
    if (root_->source_entry->text().isEmpty() || root_->dest_entry->text().isEmpty()) {
        dialogs_->warning(QStringLiteral("Attenzione"),
                          QStringLiteral("Configura prima le cartelle sorgente e destinazione"));
        return;
    }
    // A stopped run that has not reported yet still reads backup_running and still writes the
    // record: the start waits for its report, so that run neither goes on under the new run's
    // flags nor overwrites what the start stores.
    if (worker_active_) {
        start_pending_ = true;
        set_main_button(running_caption, false);
        return;
    }
    config_->set("backup_paused", false);
    config_->save_config();

    // The field current_backup_folder stays until the run has made the new backup folder.
    config_->set("current_backup_folder", nullptr);
    state_->set_is_first_backup(true);
    config_->set("is_first_backup", true);
    config_->set("force_new_backup_folder", true);
    config_->save_config();

    set_main_button(running_caption, false);

    config_->set("backup_running", true);
    config_->save_config();

    user_run_ = true;
    run_immediate_backup();
}

void SalvadexApp::run_immediate_backup() {
    // At most one run at a time: a trigger that arrives while a worker runs is dropped.
    if (worker_active_) return;
    const bool by_user = std::exchange(user_run_, false);

    const QString source = root_->source_entry->text().trimmed();
    const QString destination = root_->dest_entry->text().trimmed();
    if (source.isEmpty() || destination.isEmpty() || !path_exists(source)) {
        set_main_button(start_caption, true);
        return;
    }
    // Only a destination no run has gone into yet is made here; one that should be there and is
    // not (an unplugged disk) is left to the run, which reports it without writing anything.
    const std::optional<std::string> problem =
        destination_problem(*config_, state_->current_backup_folder(), destination.toStdString());
    if (!problem) {
        std::error_code ec;
        std::filesystem::create_directories(to_path(destination), ec);
        if (ec) {
            set_main_button(start_caption, true);
            return;
        }
    }
    run_by_user_ = by_user;
    outage_at_start_ = problem.has_value();
    if (problem) health_->destination_unavailable(*problem);
    else health_->destination_available();

    state_->backup_running = true;
    state_->backup_scheduled = true;
    tell_health_the_schedule();
    set_status(QStringLiteral("Backup in corso..."));
    root_->progress_bar->set_progress(0);

    start_worker(source.toStdString(), destination.toStdString());
}

void SalvadexApp::start_worker(const std::string& source, const std::string& destination) {
    WorkerLink link;
    link.config = config_;
    link.state = state_;
    link.guard = guard_;
    link.channel = poster_->channel();
    // Both handlers run only through the channel, which is closed before this controller goes.
    link.on_progress = [this](const ProgressUpdate& update) { update_progress(update.value, update.text); };
    link.on_report = [this](bool success, const std::string& message, std::optional<ProgressUpdate> last) {
        if (last) update_progress(last->value, last->text);
        backup_completed(success, message);
    };
    link.log = options_.log;
    link.now = options_.now;

    worker_active_ = true;
    try {
        backup_thread_ = options_.start_worker(std::move(link), source, destination);
    } catch (const std::exception& e) {
        // No thread could be started: the run ends at once with its failure report.
        backup_completed(false, std::string("Errore durante il backup: ") + e.what());
    }
}

void SalvadexApp::stop_backup() {
    start_pending_ = false;
    state_->backup_running = false;
    state_->backup_scheduled = false;

    // A stop ends the repetition: neither the tick nor the next-run trigger stays pending.
    scheduler_->withdraw_tick();
    scheduler_->withdraw_next_run_trigger();

    scheduler_->set_timer_start_time(std::nullopt);
    config_->set("timer_start_time", nullptr);
    config_->save_config();

    config_->set("backup_running", false);
    config_->set("backup_interrupted_by_restart", false);
    config_->save_config();

    apply_monitoring_restart_rule();
    tell_health_the_schedule();

    const Json kept = config_->get("current_backup_folder");
    if (kept.is_string() && !kept.get<std::string>().empty() &&
        path_exists(QString::fromStdString(kept.get<std::string>()))) {
        log("Cartella di backup mantenuta: " + kept.get<std::string>());
    }

    set_main_button(start_caption, true);
    set_status(QStringLiteral("Backup fermato - Cartella mantenuta"));
    set_status_style(StatusStyle::info);

    _process_pending_deletions();

    if (stored_flag(*config_, "backup_scheduled") && !stored_flag(*config_, "backup_paused")) {
        scheduler_->arm_tick(countdown_restart_delay_ms);
    }
}

void SalvadexApp::backup_completed(bool success, const std::string& message) {
    state_->backup_running = false;
    worker_active_ = false;

    scheduler_->withdraw_tick();

    scheduler_->set_timer_start_time(std::nullopt);
    config_->set("timer_start_time", nullptr);
    config_->save_config();

    config_->set("backup_running", false);
    config_->save_config();

    _process_pending_deletions();
    apply_monitoring_restart_rule();

    const bool stored_scheduled = stored_flag(*config_, "backup_scheduled");
    const bool paused = stored_flag(*config_, "backup_paused");
    if (stored_scheduled && !paused) scheduler_->arm_tick(countdown_restart_delay_ms);

    report_run_to_health(success, message);

    if (start_pending_) {
        start_after_stopped_run(success, message);
        return;
    }

    if (success) {
        set_status(QStringLiteral("Backup completato!"));
        set_status_style(StatusStyle::success);
        if ((state_->backup_scheduled || stored_scheduled) && !paused) {
            scheduler_->schedule_next_backup();
        } else {
            set_main_button(stop_caption, true);
            if (paused) set_status(QStringLiteral("Backup completato - In pausa"));
        }
    } else if (finished_with_skipped_items(success, message)) {
        // Scheduled like a success; the report stays in the status line, in the error style, for
        // as long as the style lasts, and the countdown takes over after it. No box: it would
        // come back at every run for as long as the item stays unreadable.
        if ((state_->backup_scheduled || stored_scheduled) && !paused) {
            scheduler_->schedule_next_backup();
            if (scheduler_->tick_pending()) {
                scheduler_->withdraw_tick();
                scheduler_->arm_tick(plain_style_delay_ms);
            }
        } else {
            set_main_button(stop_caption, true);
        }
        set_status(QString::fromStdString(message));
        set_status_style(StatusStyle::error);
        show_failure(message);
    } else {
        set_status(QStringLiteral("Errore durante il backup"));
        set_status_style(StatusStyle::error);
        set_main_button(stop_caption, true);
        show_failure(message);
    }

    // Not withdrawn by anything: it also resets a style set in the meantime.
    poster_->post(plain_style_delay_ms, [this] { set_status_style(StatusStyle::plain); });
}

void SalvadexApp::start_after_stopped_run(bool success, const std::string& message) {
    // The run that was stopped has reported and written all it writes. Its result is not shown
    // (a new run follows at once), except a failure other than the stop itself.
    start_pending_ = false;
    if (!success) show_failure(message);
    if (closed_) return;  // the window was closed while the box was up
    // As after the stop, should the start not go ahead (a folder field emptied meanwhile).
    set_main_button(start_caption, true);
    start_backup();
}

bool SalvadexApp::stopped_by_user(const std::string& message) {
    return message.find("fermato dall'utente") != std::string::npos;
}

void SalvadexApp::show_failure(const std::string& message) {
    if (stopped_by_user(message)) return;
    // The tray first, since the box waits for an answer. A missing destination at a run of the
    // countdown is told once per outage, by the health watch; a run of the countdown that fails
    // as the one before it did says nothing new, neither in the tray nor in a box at every
    // interval: the status line and the health watch tell that the failure lasts.
    const bool outage_told = outage_at_start_ && !run_by_user_;
    const bool repeated = !run_by_user_ && message == last_told_failure_;
    last_told_failure_ = message;
    if (repeated) return;
    if (!outage_told) notify_failure_in_tray(message);
    if (!finished_with_skipped_items(false, message))
        dialogs_->error(QStringLiteral("Errore"), QString::fromStdString(message));
}

}  // namespace salvadex
