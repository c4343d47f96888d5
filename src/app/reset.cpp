// The complete reset: after a confirmation, the program's activity stops, the configuration file
// and the backup folders go, and the window returns to its first state.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <QEventLoop>
#include <QTimer>

#include "app/salvadex_app.h"
#include "engine/backup_folders_removal.h"
#include "ui/path_text.h"

namespace salvadex {

namespace {

constexpr int kWorkerPollMs = 20;

void delete_config_file(const std::filesystem::path& file) {
    std::error_code ec;
    // A link is removed as the link it is.
    std::filesystem::remove(file, ec);
    if (ec) throw std::runtime_error(ec.message() + ": '" + file.string() + "'");
}

}  // namespace

void SalvadexApp::reset_complete() {
    const bool confirmed = dialogs_->ask_yes_no_warning(
        QStringLiteral("Reset Completo"),
        QStringLiteral("Sei sicuro di voler cancellare TUTTO?\n"
                       "\n"
                       "Questo eliminerà:\n"
                       "• Tutte le impostazioni salvate\n"
                       "• Tutti i file di backup\n"
                       "• Tutta la cronologia\n"
                       "\n"
                       "Questa azione NON può essere annullata!"));
    if (!confirmed || closed_) return;

    try {
        clear_run_flags();
        if (state_->monitoring_enabled || file_observer_) stop_monitoring();

        // The run's last copies and its last writes of the record must be over before the record
        // is reset and its backup folder removed: wait for its report.
        const bool trigger_was_pending = scheduler_->next_run_trigger_pending();
        if (!wait_for_worker_end()) return;
        // What came up while waiting: the report of a run that finished before it noticed the
        // stop schedules the next run (backup_scheduled true again), a watcher started by an
        // earlier post, the next run armed by the report.
        clear_run_flags();
        if (state_->monitoring_enabled || file_observer_) stop_monitoring();
        if (!trigger_was_pending) scheduler_->withdraw_next_run_trigger();

        delete_config_file(config_file_);

        const QString destination = root_->dest_entry->text();
        if (!destination.isEmpty() && path_exists(destination)) {
            try {
                // The source as the runs use it, to spare the folder that is or holds it.
                const std::string source = root_->source_entry->text().trimmed().toStdString();
                remove_backup_folders(destination.toStdString(), source,
                                      [this](const std::string& line) { log(line); });
            } catch (const std::exception& e) {
                log(std::string("Errore nell'eliminare i backup: ") + e.what());
            }
        }

        config_->replace(default_record());

        state_->set_last_backup_time(std::nullopt);
        state_->set_is_first_backup(true);
        state_->set_current_backup_folder(std::nullopt);
        scheduler_->set_timer_start_time(std::nullopt);
        scheduler_->withdraw_tick();

        set_main_button(QString::fromUtf8(captions::start), true);
        set_status(QString::fromUtf8(captions::ready_status));
        set_status_style(StatusStyle::plain);

        choice_menus_->load_backup_interval_config();
        choice_menus_->load_backup_limit_config();

        // Each runs the save-on-change; with an empty source nothing is started.
        root_->source_entry->setText(QString());
        root_->dest_entry->setText(QString());
        config_->save_config();

        dialogs_->info(QStringLiteral("Reset Completato"),
                       QStringLiteral("Reset completato con successo!\n"
                                      "\n"
                                      "Tutte le impostazioni e i backup sono stati cancellati."));
    } catch (const std::exception& e) {
        dialogs_->error(QStringLiteral("Errore"),
                        QStringLiteral("Errore durante il reset: ") + QString::fromStdString(e.what()));
    }
}

void SalvadexApp::clear_run_flags() {
    // A run in progress is told to stop; a start waiting for a stopped run is dropped.
    start_pending_ = false;
    state_->backup_running = false;
    state_->backup_scheduled = false;
}

bool SalvadexApp::wait_for_worker_end() {
    // The report comes through this thread's event loop. The window keeps drawing meanwhile, and
    // the user's clicks wait until the reset is over. A run started while waiting (a trigger due
    // just then) is told to stop as well: the reset goes on only with no worker left.
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (!worker_active_ || closed_) wait.quit();
        else state_->backup_running = false;
    });
    while (worker_active_ && !closed_) {
        clear_run_flags();
        poll.start(kWorkerPollMs);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        poll.stop();
    }
    return !closed_;
}

}  // namespace salvadex
