// Construction, start-up, closing and the view state of the controller.
#include "app/salvadex_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileSystemWatcher>

#include "app/chosen_destination.h"
#include "app/recovery_service.h"
#include "desktop/process_setup.h"
#include "desktop/tray_icon.h"
#include "desktop/window_icon.h"
#include "engine/backup_engine.h"
#include "engine/file_guard.h"
#include "schedule/stored_run_state.h"
#include "ui/guarded_call.h"
#include "ui/path_text.h"
#include "ui/qt_dialogs.h"
#include "ui/window_styles.h"

namespace salvadex {

namespace {

// Qt knows this folder only once the application object exists; without it the text is empty, and
// so is the path returned.
std::filesystem::path executable_dir() {
    const QString dir = QCoreApplication::applicationDirPath();
    return dir.isEmpty() ? std::filesystem::path() : to_path(dir);
}

}  // namespace

// Builds in order of need: options, window, state and configuration, then the scheduler, then the
// widgets' contents. When the configuration's ownership is refused it returns half way, with no
// scheduler, folder fields or menus made, which is why start_up looks at owns_config_ before
// anything else.
SalvadexApp::SalvadexApp(AppOptions options) : options_(std::move(options)) {
    // Later calls use these functions without testing them for empty, so the defaults go in before
    // anything else is built.
    if (!options_.log) options_.log = log_line;
    if (!options_.now) options_.now = system_now;
    if (!options_.start_worker) options_.start_worker = start_backup_worker;
    if (!options_.disk_space) options_.disk_space = destination_disk_space;

    // setup_dpi_awareness ran in main, before the QApplication was made.

    root_ = std::make_unique<MainWindow>();
    // Only on_closing ends the event loop: a window hidden or closed otherwise keeps it going.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    set_window_icon(*root_, icon_places(), options_.log);

    style_ = window_style_sheet(ui_font_family());
    root_->setStyleSheet(style_);
    apply_selection_colours();

    // State, configuration and guard are shared pointers because start_worker puts them into the
    // worker's link, and closing does not wait for a running worker.
    state_ = std::make_shared<RunState>();
    config_file_ = get_config_path(options_.exe_dir ? *options_.exe_dir : executable_dir());
    config_ = std::make_shared<ConfigStore>(config_file_);
    config_->set_log_fn(options_.log);
    recovery_backend_ = std::make_shared<RecoveryService>(config_);
    guard_ = std::make_shared<FileGuard>();
    poster_ = std::make_unique<QtUiPoster>();
    dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<QtDialogs>(root_.get());
    // Before loading: the record read next is then never older than the file.
    if (!take_config_ownership()) return;

    const LoadedFields loaded = config_->load_config();
    state_->set_last_backup_time(loaded.last_backup_time);
    state_->set_current_backup_folder(loaded.current_backup_folder);
    state_->set_is_first_backup(loaded.is_first_backup);

    // These calls are how the scheduler writes to the window and starts runs. They are only stored
    // here: nothing may fire them before setup_ui has filled the window.
    SchedulerHooks hooks;
    hooks.set_status = [this](const std::string& text) { set_status(QString::fromStdString(text)); };
    hooks.set_main_button = [this](const std::string& caption, bool enabled) {
        set_main_button(QString::fromStdString(caption), enabled);
    };
    hooks.show_countdown = [this](const std::string& text) { show_countdown(text); };
    hooks.set_info_style = [this] { set_status_style(StatusStyle::info); };
    hooks.run_immediate_backup = [this] { run_immediate_backup(); };
    scheduler_ = std::make_unique<Scheduler>(*config_, *state_, *poster_, options_.now, std::move(hooks));
    build_mirror();
    build_health();

    setup_ui();
    setup_tray_icon();
}

// Also runs after a constructor that returned early, when poster_ exists but the observer does
// not. After on_closing the poster is closed here for the second time.
SalvadexApp::~SalvadexApp() {
    // Nothing posted may reach a controller that is going away; a worker still running finds
    // the channel closed and its posts are dropped.
    poster_->close();
    // The watcher first, then the delayed deletions (the running one is waited for), then the
    // operations they call.
    if (file_observer_) file_observer_->stop();
    file_observer_.reset();
    delay_timer_.reset();
    file_handler_.reset();
    mirror_.reset();
}

void SalvadexApp::setup_ui() {
    // First, because the folder fields, the commands and the menus below all take pointers to the
    // widgets.
    root_->build_contents();

    FolderFields::Hooks field_hooks;
    // A function instead of a value, so the fields get startup_var_ as it is when they ask.
    field_hooks.startup_var = [this] { return startup_var_; };
    field_hooks.monitoring_restart = [this] { apply_monitoring_restart_rule(); };
    // Whether a run makes a new backup folder, and whether the mirror writes into the current
    // one, is told from the fields and the recorded origin when they act; only a destination
    // picked in the chooser changes the record, taken as the folder now at its path.
    field_hooks.destination_chosen = [this](const QString& chosen) {
        take_chosen_destination(*config_, chosen.toStdString());
    };
    folder_fields_ = std::make_unique<FolderFields>(root_->source_entry, root_->dest_entry, *config_,
                                                    *dialogs_, std::move(field_hooks));
    folder_fields_->load_ui_config();

    root_->on_close_request = [this] { on_closing(); };
    connect_commands();

    load_startup_state();

    choice_menus_ = std::make_unique<ChoiceMenus>(root_.get(), root_->backup_interval_btn,
                                                  root_->backup_limit_btn, *config_);
    choice_menus_->load_backup_interval_config();
    choice_menus_->load_backup_limit_config();
}

void SalvadexApp::connect_commands() {
    MainWindow* w = root_.get();
    // The text given to guarded names the action that failed; the wrapping matters because Qt does
    // not support exceptions leaving a slot through its event loop. With the window as context,
    // the connections end when it is destroyed.
    const auto bind = [w](QPushButton* button, const char* where, auto fn) {
        QObject::connect(button, &QPushButton::clicked, w, guarded(where, std::move(fn)));
    };
    bind(w->source_browse_btn, "Errore nella scelta della cartella", [this] { folder_fields_->browse_source(); });
    bind(w->dest_browse_btn, "Errore nella scelta della cartella", [this] { folder_fields_->browse_destination(); });
    bind(w->backup_interval_btn, "Errore nel menu dell'intervallo", [this] { choice_menus_->toggle_backup_interval(); });
    bind(w->backup_limit_btn, "Errore nel menu del limite", [this] { choice_menus_->toggle_backup_limit(); });
    bind(w->main_btn, "Errore nel pulsante principale", [this] { toggle_backup(); });
    bind(w->tray_btn, "Errore nel ridurre a icona", [this] { minimize_to_tray(); });
    bind(w->startup_btn, "Errore nel pulsante di avvio automatico", [this] { toggle_startup(); });
    bind(w->reset_btn, "Errore nel reset", [this] { reset_complete(); });
    bind(w->recovery_btn, "Errore nell'apertura del recupero", [this] { open_recovery_window(); });
}

// The window is made at the first click and kept, so later clicks bring back the same one until
// on_closing closes it.
void SalvadexApp::open_recovery_window() {
    if (closed_) return;
    // The program's own dialogs when a test gave them; otherwise the platform's, over that window.
    if (!recovery_window_) recovery_window_ = std::make_unique<RecoveryWindow>(recovery_backend_, options_.dialogs);
    recovery_window_->present();
}

void SalvadexApp::run() {
    start_up();
    // start_up handles pending events, so the window may already have been closed. A quit before
    // exec has no effect, and a loop entered now would have nothing left to end it.
    if (closed_) return;
    QEventLoop loop;
    // Lets on_closing reach this local loop; cleared again below, before the loop goes out of
    // scope.
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
}

// The source must exist on disk, while the destination only has to be named: a missing one, such
// as an unplugged disk, is dealt with and reported by the run itself.
bool SalvadexApp::stored_folders_valid() const {
    const std::string source = stored_text(*config_, "source_folder");
    const std::string dest = stored_text(*config_, "destination_folder");
    return !source.empty() && !dest.empty() && path_exists(QString::fromStdString(source));
}

void SalvadexApp::start_up() {
    if (!owns_config_) {
        // Makes run return without entering its loop, since this process has no configuration to
        // work on.
        closed_ = true;
        hand_over_to_owner();
        return;
    }
    watch_show_requests();
    hide_console_window();

    if (stored_flag(*config_, "start_minimized")) {
        minimize_to_tray();
    } else {
        root_->show();
        root_->raise();
        root_->activateWindow();
    }
    // Lets the window be drawn before the folder work below, which holds this thread.
    QCoreApplication::processEvents();

    const bool folders_valid = stored_folders_valid();
    if (folders_valid) {
        EngineContext ctx{*config_, *state_, *guard_, {}, {}, options_.log, options_.now};
        // Done at once, before the scheduler takes up its stored state and before the monitoring
        // posted for a second later begins.
        BackupEngine(ctx).cleanup_marked_folders(stored_text(*config_, "destination_folder"),
                                                  stored_text(*config_, "source_folder"));
        poster_->post(1000, [this] { start_monitoring(); });
        scheduler_->restore_run_state();
    }

    // Posted even when the stored folders are not valid, unlike the monitoring and the scheduler's
    // restoring.
    poster_->post(int(options_.health_check.count()), [this] { check_health(); });

    if (stored_flag(*config_, "startup_enabled")) {
        set_status(QStringLiteral("App avviata automaticamente con Windows"));
        if (folders_valid && scheduler_->startup_run_needed(folders_valid)) {
            // Comes after the start of monitoring. If the scheduler has got a run going by then,
            // run_immediate_backup finds the worker active and drops this call, so there are never
            // two.
            poster_->post(3000, [this] { run_immediate_backup(); });
        }
    }
}

void SalvadexApp::on_closing() {
    // A second close request must not write the record again: by then the ownership of the
    // configuration has been given up.
    if (closed_) return;
    if (state_->monitoring_enabled) stop_monitoring_for_closing();
    scheduler_->withdraw_tick();

    // Must read the stored flag before it is overwritten below with the state's own. Closing
    // during a run started by the user thus leaves both the running and the interrupted mark in
    // the record.
    if (stored_flag(*config_, "backup_running")) config_->set("backup_interrupted_by_restart", true);
    const std::optional<TimePoint> started = scheduler_->timer_start_time();
    // Null when no countdown is under way, so that an older start time does not survive in the
    // record.
    config_->set("timer_start_time", started ? Json(format_iso(*started)) : Json(nullptr));
    config_->save_config();

    if (tray_icon_) tray_icon_->stop();
    config_->set("startup_enabled", startup_var_);
    config_->set("start_minimized", is_minimized_to_tray_);
    config_->set("backup_running", state_->backup_running.load());
    config_->set("backup_scheduled", state_->backup_scheduled.load());
    config_->save_config();

    // Pending posted calls end with the window; a running worker is not waited for.
    closed_ = true;
    poster_->close();
    // Only after the last save, so that whoever takes the ownership next loads a finished record.
    let_go_of_config();
    if (recovery_window_) recovery_window_->close();
    root_->hide();
    // Null when the close came during start_up; run then sees closed_ and makes no loop.
    if (loop_) loop_->quit();
}

// Reached through the poster's channel, for updates during a run and once more for the one still
// waiting when the report arrives. That last one is shown before backup_completed, whose status
// text then replaces it.
void SalvadexApp::update_progress(double value, const std::string& message) {
    set_status(QString::fromStdString(message));
    root_->progress_bar->set_progress(value);
}

QString SalvadexApp::status_text() const { return root_->status_label->text(); }

void SalvadexApp::set_status(const QString& text) { root_->status_label->setText(text); }

StatusStyle SalvadexApp::status_style() const { return root_->status_label->status_style(); }

void SalvadexApp::set_status_style(StatusStyle style) { root_->status_label->set_status_style(style); }

// The caption is only for reading, while enabled decides whether a click can reach toggle_backup
// at all.
void SalvadexApp::set_main_button(const QString& caption, bool enabled) {
    root_->main_btn->setText(caption);
    root_->main_btn->setEnabled(enabled);
}

double SalvadexApp::progress_value() const { return root_->progress_bar->progress_value(); }

void SalvadexApp::log(const std::string& line) const { options_.log(line); }

}  // namespace salvadex
