// The watch over silent failures, wired to the tray, the status line and the clock.
#include "app/salvadex_app.h"
#include "desktop/tray_icon.h"
#include "schedule/health_texts.h"
#include "schedule/stored_run_state.h"
#include "settings/last_successful_backup.h"

namespace salvadex {

namespace {

// After the run's own result has had the status line to itself for a while.
constexpr int kStatusDelayMs = 3000;

}  // namespace

void SalvadexApp::build_health() {
    health_ = std::make_unique<BackupHealth>(
        options_.now, [this](const std::string& text) { take_health_notice(text); },
        read_last_successful_backup(*config_));
}

void SalvadexApp::take_health_notice(const std::string& text) {
    notify_in_tray(text, text != health_texts::all_clear);
    // Never over a run's progress or its result: the status line takes it a little later.
    poster_->post(kStatusDelayMs, [this] {
        if (status_line_busy()) return;
        const std::string condition = health_->status_text();
        if (!condition.empty()) {
            set_status(QString::fromStdString(condition));
            showing_condition_ = true;
        } else if (showing_condition_) {
            set_status(QString::fromUtf8(health_texts::all_clear));
            showing_condition_ = false;
        }
    });
}

bool SalvadexApp::status_line_busy() const {
    // A pending countdown tick writes the condition itself, in its own place.
    return worker_active_ || state_->backup_running || scheduler_->tick_pending();
}

void SalvadexApp::show_countdown(const std::string& text) {
    const std::string condition = health_->status_text();
    showing_condition_ = !condition.empty();
    set_status(QString::fromStdString(showing_condition_ ? condition : text));
}

void SalvadexApp::check_health() {
    if (closed_) return;
    // A watcher whose thread ended by itself (its source went away); one stopped on purpose is gone.
    if (file_observer_ && !file_observer_->alive()) health_->watcher_running(false);
    tell_health_the_schedule();
    refresh_tray_tooltip();  // "oggi" becomes "ieri" at midnight
    poster_->post(int(options_.health_check.count()), [this] { check_health(); });
}

void SalvadexApp::tell_health_the_schedule() {
    // Whether runs repeat, as the countdown tick decides it; a pause means none are due.
    const bool repeating = state_->backup_scheduled || stored_flag(*config_, "backup_scheduled");
    health_->check(stored_interval_hours(*config_), repeating && !stored_flag(*config_, "backup_paused"));
}

void SalvadexApp::refresh_tray_tooltip() {
    if (!tray_icon_) return;
    tray_icon_->set_tooltip(QString::fromStdString(health_texts::tooltip(health_->last_success(), options_.now())));
}

void SalvadexApp::report_run_to_health(bool success, const std::string& message) {
    tell_health_the_schedule();
    if (success) {
        // The moment the run recorded, which a restart reads back.
        health_->run_succeeded(read_last_successful_backup(*config_).value_or(options_.now()));
        last_told_failure_.clear();
        refresh_tray_tooltip();
    } else if (!stopped_by_user(message)) {
        health_->run_failed(message);
    }
    const std::string destination = root_->dest_entry->text().trimmed().toStdString();
    if (destination.empty()) return;
    if (const std::optional<DiskSpace> space = options_.disk_space(destination))
        health_->disk_space(space->free_bytes, space->total_bytes);
}

}  // namespace salvadex
