// The notification-area icon with its menu. Qt serves it from the UI thread's own event loop,
// so "starting its loop" is its first showing; it then shows and hides through a flag until it
// is stopped.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace salvadex {

class TrayIcon {
public:
    struct MenuEntry {
        QString text;
        std::function<void()> action;
    };

    // Built, not shown. Menu actions run on a later turn of the event loop, never inside the
    // menu's own signal, so an action may stop the icon and its menu. The menu, still a pop-up,
    // belongs to menu_parent (the program's window), so it lives no longer than the window. The
    // parent may go first; the menu then goes with it.
    TrayIcon(const QString& name, const QImage& image, const QString& tooltip, std::vector<MenuEntry> menu,
             QWidget* menu_parent = nullptr);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // The first showing; at most once in the icon's life, and not after a stop.
    void start();
    // Shows or hides a started icon; does nothing before the start or after the stop.
    void set_visible(bool visible);
    // Removes the icon for good; a second stop does nothing.
    void stop();

    // A message beside the icon with the error sign, or the information sign when it is no
    // failure (on Linux, through the desktop's notification service); only while the icon is
    // shown.
    void show_message(const QString& title, const QString& text, bool failure = true);
    // Before the start too; nothing after the stop.
    void set_tooltip(const QString& text);
    // Where messages go in place of the platform, for tests; an empty sink restores it.
    using MessageSink = std::function<void(const QString& title, const QString& text)>;
    void set_message_sink(MessageSink sink) { message_sink_ = std::move(sink); }

    bool started() const { return started_; }
    bool stopped() const { return stopped_; }
    bool visible() const;
    const QString& name() const { return name_; }
    const QImage& image() const { return image_; }
    QString tooltip() const;
    // The platform object and its menu; null after the stop (the menu also once its parent is gone).
    QSystemTrayIcon* native() const { return icon_.get(); }
    QMenu* menu() const { return menu_; }

private:
    struct LaterDelete {
        void operator()(QObject* object) const;
    };

    QString name_;
    QImage image_;
    QPointer<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon, LaterDelete> icon_;
    MessageSink message_sink_;
    bool started_ = false;
    bool stopped_ = false;
    // Cleared by the stop: an action already on its way finds it cleared and does nothing.
    std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
};

}  // namespace salvadex
