// Hiding the window in the notification area, bringing it back, and quitting from there.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSystemTrayIcon>

#include "app/salvadex_app.h"
#include "desktop/tray_icon.h"
#include "desktop/tray_image.h"
#include "ui/guarded_call.h"
#include "ui/path_text.h"
#include "ui/recovery_texts.h"

namespace salvadex {

namespace {

// Tells the controller when the window leaves the minimised state.
class UnminimiseWatcher : public QObject {
public:
    UnminimiseWatcher(QWidget* window, std::function<void()> on_unminimised)
        : QObject(window), window_(window), on_unminimised_(std::move(on_unminimised)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::WindowStateChange && !window_->isMinimized()) {
            run_guarded("Errore nel ripristino della finestra", on_unminimised_);
        }
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> on_unminimised_;
};

}  // namespace

IconPlaces SalvadexApp::icon_places() const {
    IconPlaces places;
    if (options_.resource_root) places.resource_root = to_text(*options_.resource_root);
    if (options_.exe_dir) {
        places.exe_dir = *options_.exe_dir;
    } else {
        places.exe_dir = to_path(QCoreApplication::applicationDirPath());
    }
    return places;
}

bool SalvadexApp::tray_available() const {
    return options_.tray_available ? options_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void SalvadexApp::setup_tray_icon() {
    const QImage image = load_tray_image(icon_places(), options_.log);
    std::vector<TrayIcon::MenuEntry> menu;
    menu.push_back({QStringLiteral("Ripristina"), guarded("Errore nel ripristino dalla tray", [this] { restore_from_tray(); })});
    menu.push_back({QString::fromUtf8(recovery_captions::tray_entry),
                    guarded("Errore nell'apertura del recupero dalla tray", [this] { open_recovery_window(); })});
    menu.push_back({QStringLiteral("Esci"), guarded("Errore nell'uscita dalla tray", [this] { quit_app(); })});
    // The window owns the menu: it goes with the window, whichever of the two closes first.
    tray_icon_ = std::make_unique<TrayIcon>(QStringLiteral("Salvadex"), image, QStringLiteral("Salvadex"),
                                            std::move(menu), root_.get());
    refresh_tray_tooltip();
    watch_restore_without_tray();
}

void SalvadexApp::minimize_to_tray() {
    const bool has_tray = tray_available();
    if (has_tray) {
        root_->hide();
    } else {
        // Hidden without a notification area, the window could never be brought back.
        log("Area di notifica non disponibile: finestra ridotta a icona");
        root_->showMinimized();
    }
    is_minimized_to_tray_ = true;
    config_->set("start_minimized", true);
    config_->save_config();

    if (tray_icon_ && has_tray) {
        refresh_tray_tooltip();
        if (!tray_icon_->started()) {
            tray_icon_->start();
        } else {
            tray_icon_->set_visible(true);
        }
    }
}

void SalvadexApp::restore_from_tray() {
    root_->setWindowState(root_->windowState() & ~Qt::WindowMinimized);
    root_->show();
    root_->raise();
    root_->activateWindow();
    is_minimized_to_tray_ = false;
    config_->set("start_minimized", false);
    config_->save_config();
    if (tray_icon_) tray_icon_->set_visible(false);
}

void SalvadexApp::notify_failure_in_tray(const std::string& text) { notify_in_tray(text, true); }

void SalvadexApp::notify_in_tray(const std::string& text, bool failure) {
    // Shown, the window has it in its status line (and a failure in its error box).
    if (!is_minimized_to_tray_ || !tray_icon_ || closed_) return;
    tray_icon_->show_message(QStringLiteral("Salvadex"), QString::fromStdString(text), failure);
}

void SalvadexApp::quit_app() {
    if (tray_icon_) tray_icon_->stop();
    on_closing();
}

void SalvadexApp::watch_restore_without_tray() {
    root_->installEventFilter(new UnminimiseWatcher(root_.get(), [this] {
        // Only a window minimised in place of the tray: one hidden in the tray is not visible.
        if (!is_minimized_to_tray_ || closed_ || !root_->isVisible()) return;
        is_minimized_to_tray_ = false;
        config_->set("start_minimized", false);
        config_->save_config();
    }));
}

}  // namespace salvadex
