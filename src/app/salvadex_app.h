// The controller: owns the window, the run flags and the configuration record, and carries out
// start-up, run control and closing. Every method runs on the UI thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QEventLoop>
#include <QPointer>
#include <QString>

#include "app/app_options.h"
#include "app/progress_relay.h"
#include "ui/qt_ui_poster.h"
#include "desktop/app_icon.h"
#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "mirror/change_notifier.h"
#include "mirror/delay_timer.h"
#include "mirror/file_change_handler.h"
#include "mirror/mirror_operations.h"
#include "schedule/backup_health.h"
#include "schedule/scheduler.h"
#include "settings/config_owner.h"
#include "settings/config_store.h"
#include "ui/choice_menus.h"
#include "ui/folder_fields.h"
#include "ui/main_window.h"
#include "ui/recovery_backend.h"
#include "ui/recovery_window.h"
#include "ui/status_label.h"

class QFileSystemWatcher;

namespace salvadex {

class TrayIcon;

class SalvadexApp {
public:
    explicit SalvadexApp(AppOptions options = {});
    ~SalvadexApp();
    SalvadexApp(const SalvadexApp&) = delete;
    SalvadexApp& operator=(const SalvadexApp&) = delete;

    // The start-up sequence, then the event loop; returns once the window has been closed.
    void run();
    // The start-up sequence alone (everything run does before entering the event loop).
    void start_up();

    // Run control.
    void toggle_backup();
    void start_backup();
    void run_immediate_backup();
    void stop_backup();
    void backup_completed(bool success, const std::string& message);
    void on_closing();
    void update_progress(double value, const std::string& message);

    // The tray (UI thread): hiding the window in the notification area and coming back.
    void setup_tray_icon();
    void minimize_to_tray();
    void restore_from_tray();
    void quit_app();
    TrayIcon* tray_icon() { return tray_icon_.get(); }
    // A failure the user must see while the window is hidden in the tray: a tray message
    // titled "Salvadex" with the text; nothing while the window is shown.
    void notify_failure_in_tray(const std::string& text);

    // The watch over silent failures (health_watch.cpp): fed by runs, the change watcher and the
    // clock; its notices go to the tray and, while nothing else is there, to the status line.
    BackupHealth& health() { return *health_; }
    void check_health();

    // The recovery window: made on first use, shown, or brought forward when already shown.
    void open_recovery_window();
    RecoveryWindow* recovery_window() { return recovery_window_.get(); }

    // The change watcher (UI thread).
    void start_monitoring();
    void stop_monitoring();

    // View state.
    QString status_text() const;
    void set_status(const QString& text);
    StatusStyle status_style() const;
    void set_status_style(StatusStyle style);
    void set_main_button(const QString& caption, bool enabled);
    double progress_value() const;

    // The parts of the controller, for the code and the tests built on it.
    MainWindow& window() { return *root_; }
    ConfigStore& config() { return *config_; }
    RunState& state() { return *state_; }
    Scheduler& scheduler() { return *scheduler_; }
    UiPoster& poster() { return *poster_; }
    ChoiceMenus& choice_menus() { return *choice_menus_; }
    FolderFields& folder_fields() { return *folder_fields_; }
    const std::filesystem::path& config_file() const { return config_file_; }
    bool startup_var() const { return startup_var_; }
    bool is_minimized_to_tray() const { return is_minimized_to_tray_; }
    // A worker thread has started and its report has not been handled yet.
    bool worker_active() const { return worker_active_; }
    // The watcher thread or a delayed deletion was still busy when the window closed; what they
    // use must then outlive them, so the process ends without tearing it down.
    bool mirror_busy() const;
    ChangeNotifier* file_observer() { return file_observer_.get(); }
    FileChangeHandler* file_handler() { return file_handler_.get(); }
    MirrorOperations& mirror() { return *mirror_; }
    // A start was asked while a stopped run was still winding down; it is carried out when
    // that run has reported.
    bool start_pending() const { return start_pending_; }
    bool closed() const { return closed_; }
    // False when another program had this configuration at construction: start_up then hands
    // over to it and the controller stays closed.
    bool owns_config() const { return owns_config_; }

    // Start at login (startup.cpp).
    std::string get_startup_key_path() const;
    std::string get_app_name() const;
    std::string get_app_path() const;
    bool is_startup_enabled();
    bool _is_valid_startup_path(const std::string& data) const;
    bool enable_startup();
    bool disable_startup();
    void toggle_startup();
    void load_startup_state();

    // The complete reset (reset.cpp).
    void reset_complete();

private:
    void setup_ui();
    void connect_commands();
    bool stored_folders_valid() const;
    void start_worker(const std::string& source, const std::string& destination);
    // The report of a stopped run that a start waited for: the deferred start_backup.
    void start_after_stopped_run(bool success, const std::string& message);
    // The error box of a failed run, and its tray message while hidden; a stop by the user shows
    // neither, a run finished with skipped items only the tray message; a run of the countdown
    // that found the destination missing only the box, and one that failed as the run before it
    // neither.
    void show_failure(const std::string& message);
    void _process_pending_deletions();
    void apply_monitoring_restart_rule();
    void build_mirror();
    void stop_monitoring_for_closing();
    void log(const std::string& line) const;
    void notify_in_tray(const std::string& text, bool failure);
    void build_health();
    void take_health_notice(const std::string& text);
    // The countdown's text, or the condition that holds in its place.
    void show_countdown(const std::string& text);
    // A run is under way, or the status line tells something else for now.
    bool status_line_busy() const;
    void refresh_tray_tooltip();
    // Whether runs repeat and how often: the clock's condition counts from when they began.
    void tell_health_the_schedule();
    // What a run's end tells the watch: its outcome and the room left on the destination.
    void report_run_to_health(bool success, const std::string& message);
    static bool stopped_by_user(const std::string& message);
    IconPlaces icon_places() const;
    bool tray_available() const;
    // A window minimised for want of a tray and brought back through the taskbar counts as
    // restored.
    void watch_restore_without_tray();
    void show_startup_state(bool on);  // startup_var and the button's caption
    // The reset's stop: both run flags false and no start waiting for a stopped run.
    void clear_run_flags();
    // Lets the window live until the worker's report has been handled (or the window closed);
    // false when the window closed first.
    bool wait_for_worker_end();

    // One program per configuration (config_ownership.cpp).
    bool take_config_ownership();  // false when another program has it
    void hand_over_to_owner();
    bool ask_owner_to_show();  // true when the owner answered
    void watch_show_requests();
    void take_show_request();
    void let_go_of_config();  // at closing

    AppOptions options_;
    // Declared first so it goes last: nothing of the controller writes the configuration after.
    std::unique_ptr<ConfigOwner> owner_;
    bool owns_config_ = true;
    std::shared_ptr<Dialogs> dialogs_;

    // Fields, in the order in which construction sets them. The countdown's timer_start_time and
    // timer_update_job live in the scheduler, the held menus in choice_menus_.
    std::unique_ptr<MainWindow> root_;
    QString style_;
    std::optional<std::thread::id> backup_thread_;
    std::shared_ptr<RunState> state_;  // backup_running, backup_scheduled, monitoring_enabled,
                                       // current_backup_folder, is_first_backup, last_backup_time
    std::filesystem::path config_file_;
    std::unique_ptr<TrayIcon> tray_icon_;
    bool is_minimized_to_tray_ = false;
    std::shared_ptr<ConfigStore> config_;

    std::shared_ptr<FileGuard> guard_;
    std::unique_ptr<QtUiPoster> poster_;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<FolderFields> folder_fields_;
    std::unique_ptr<ChoiceMenus> choice_menus_;
    bool startup_var_ = false;  // start at login, as load_startup_state and toggle_startup found it

    // The change watcher: notifier and handler of the latest watcher, the operations they call,
    // and the one thread that runs delayed deletions.
    std::shared_ptr<MirrorOperations> mirror_;
    std::unique_ptr<DelayTimer> delay_timer_;
    std::unique_ptr<ChangeNotifier> file_observer_;
    std::shared_ptr<FileChangeHandler> file_handler_;
    std::string watched_source_;         // the source setting the live watcher was started for
    bool watcher_left_running_ = false;  // stop_within at closing ran out of time
    bool watcher_retry_pending_ = false;  // a failed start of the watcher is to be tried again

    // What the recovery window reads the backups through (shared: a worker of the window may
    // still be using it as the window goes).
    std::shared_ptr<RecoveryBackend> recovery_backend_;
    std::unique_ptr<RecoveryWindow> recovery_window_;

    std::unique_ptr<QFileSystemWatcher> show_requests_;  // a second start asking to come forward

    std::unique_ptr<BackupHealth> health_;
    bool showing_condition_ = false;  // the status line holds a condition in the countdown's place
    bool user_run_ = false;            // the next run is the one the main button starts
    bool run_by_user_ = false;         // the run under way was started with the main button
    bool outage_at_start_ = false;     // the run under way found the destination missing
    std::string last_told_failure_;    // since the last success

    bool worker_active_ = false;
    bool start_pending_ = false;
    bool closed_ = false;
    QPointer<QEventLoop> loop_;
};

}  // namespace salvadex
