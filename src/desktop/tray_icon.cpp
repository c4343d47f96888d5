/*
 * Wraps a platform tray icon and its pop-up menu in a one-way life: built hidden, started once,
 * shown or hidden, then stopped for good. Menu choices reach their actions through queued calls
 * that first check a flag shared with the stop. The stop leaves both pointers null, so later calls
 * test the icon before using it.
 */
#include "desktop/tray_icon.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace salvadex {

void TrayIcon::LaterDelete::operator()(QObject* object) const {
    // The platform may still be delivering an event to it.
    if (object) object->deleteLater();
}

TrayIcon::TrayIcon(const QString& name, const QImage& image, const QString& tooltip,
                   std::vector<MenuEntry> menu, QWidget* menu_parent)
    : name_(name), image_(image), menu_(new QMenu(menu_parent)), icon_(new QSystemTrayIcon) {
    icon_->setObjectName(name);
    icon_->setIcon(QIcon(QPixmap::fromImage(image)));
    icon_->setToolTip(tooltip);
    for (MenuEntry& entry : menu) {
        QAction* action = menu_->addAction(entry.text);
        // The lambda holds its own reference to the flag, not this object, so a queued call can
        // still read it after the destructor.
        QObject::connect(
            action, &QAction::triggered, icon_.get(),
            [live = live_, run = std::move(entry.action)] {
                if (*live && run) run();
            },
            Qt::QueuedConnection);
    }
    // No default action: a click on the icon itself does nothing; the menu does everything.
    icon_->setContextMenu(menu_.get());
}

TrayIcon::~TrayIcon() { stop(); }

void TrayIcon::start() {
    if (started_ || stopped_) return;
    started_ = true;
    icon_->show();
}

void TrayIcon::set_visible(bool visible) {
    if (!started_ || stopped_) return;
    icon_->setVisible(visible);
}

void TrayIcon::stop() {
    if (stopped_) return;
    stopped_ = true;
    *live_ = false;
    icon_->hide();
    // Detached while both objects still exist; their deletion waits for the event loop, as a menu
    // action may be what called stop().
    icon_->setContextMenu(nullptr);
    icon_.reset();
    // Already null if the parent window destroyed the menu; the deleter then skips it.
    LaterDelete()(menu_);
    menu_ = nullptr;
}

void TrayIcon::show_message(const QString& title, const QString& text, bool failure) {
    // Holds for the sink too: a hidden icon's message is dropped, not queued.
    if (!visible()) return;
    if (message_sink_) {
        message_sink_(title, text);
    } else {
        icon_->showMessage(title, text, failure ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
    }
}

void TrayIcon::set_tooltip(const QString& text) {
    if (icon_) icon_->setToolTip(text);
}

bool TrayIcon::visible() const { return icon_ && icon_->isVisible(); }

QString TrayIcon::tooltip() const { return icon_ ? icon_->toolTip() : QString(); }

}  // namespace salvadex
