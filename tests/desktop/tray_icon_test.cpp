// The tray icon's life: built, started once, shown and hidden, stopped for good; menu actions
// on a later turn of the event loop; messages beside the icon.
#include <memory>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <gtest/gtest.h>

#include "desktop/fallback_tray_image.h"
#include "desktop/tray_icon.h"

namespace salvadex {
namespace {

// The menu actions hold references to these counters, so a test declares its Counts before the
// icon, which makes them outlive it.
struct Counts {
    int first = 0;
    int second = 0;
};

// Each action raises a counter of its own, so a test can tell which entry ran. The icon is
// returned as a temporary and built directly in the caller's variable.
TrayIcon make_icon(Counts& counts, QWidget* menu_parent = nullptr) {
    return TrayIcon(QStringLiteral("Salvadex"), draw_fallback_tray_image(), QStringLiteral("Salvadex"),
                    {{QStringLiteral("Ripristina"), [&counts] { ++counts.first; }},
                     {QStringLiteral("Esci"), [&counts] { ++counts.second; }}},
                    menu_parent);
}

// Keeps the order of the menu, so a comparison also catches swapped entries.
QStringList texts(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << a->text();
    return out;
}

TEST(TrayIcon, BuiltWithItsNameImageTooltipAndMenuButNotShown) {
    Counts counts;
    TrayIcon icon = make_icon(counts);
    EXPECT_EQ(icon.name(), "Salvadex");
    EXPECT_EQ(icon.native()->objectName(), "Salvadex");
    EXPECT_EQ(icon.tooltip(), "Salvadex");
    EXPECT_EQ(icon.image(), draw_fallback_tray_image());
    EXPECT_FALSE(icon.native()->icon().isNull());
    ASSERT_NE(icon.menu(), nullptr);
    EXPECT_EQ(icon.native()->contextMenu(), icon.menu());
    EXPECT_EQ(texts(icon.menu()), (QStringList{"Ripristina", "Esci"}));
    EXPECT_EQ(icon.menu()->defaultAction(), nullptr);
    EXPECT_FALSE(icon.started());
    EXPECT_FALSE(icon.visible());
}

// The menu belongs to the window yet stays a pop-up of its own, and whichever of the two goes
// first, the menu is deleted exactly once.
TEST(TrayIcon, AMenuOwnedByAWindowStaysAPopUpAndGoesWithEither) {
    Counts counts;
    {
        // Declared before the icon and so destroyed after it, unless a test resets it earlier.
        auto window = std::make_unique<QWidget>();
        TrayIcon icon = make_icon(counts, window.get());
        ASSERT_NE(icon.menu(), nullptr);
        EXPECT_EQ(icon.menu()->parentWidget(), window.get());
        // A parent alone would make the menu an ordinary child widget, which appears together with
        // its window; the pop-up type prevents that, as the check after show() confirms.
        EXPECT_TRUE(icon.menu()->isWindow());
        EXPECT_EQ(icon.menu()->windowType(), Qt::Popup) << "not a control inside the window";
        window->show();
        EXPECT_FALSE(icon.menu()->isVisible()) << "shown only when asked for";

        // A QPointer turns null when its object is deleted, so the test can see the deletion
        // without touching a dead menu.
        const QPointer<QMenu> menu = icon.menu();
        icon.stop();
        // Carries out pending deleteLater calls at once; processEvents alone does not promise to
        // do so.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(menu.isNull()) << "the stop deletes it";
        EXPECT_TRUE(window->findChildren<QMenu*>().isEmpty());
    }
    {
        auto window = std::make_unique<QWidget>();
        TrayIcon icon = make_icon(counts, window.get());
        icon.start();
        window.reset();  // the window first: the menu goes with it
        // The icon must notice that its menu is gone, or the stop below would work on a deleted
        // object.
        EXPECT_EQ(icon.menu(), nullptr);
        icon.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(icon.stopped());
    }
}

TEST(TrayIcon, StartsOnceThenShowsAndHidesUntilStopped) {
    Counts counts;
    TrayIcon icon = make_icon(counts);
    icon.set_visible(true);
    EXPECT_FALSE(icon.visible()) << "showing needs the start first";

    icon.start();
    EXPECT_TRUE(icon.started());
    EXPECT_TRUE(icon.visible());
    QSystemTrayIcon* native = icon.native();

    icon.set_visible(false);
    EXPECT_FALSE(icon.visible());
    EXPECT_TRUE(icon.started());
    // Were a second start to show the icon, it would undo the hiding above.
    icon.start();  // a second start does not show it again
    EXPECT_FALSE(icon.visible());
    icon.set_visible(true);
    EXPECT_TRUE(icon.visible());
    EXPECT_EQ(icon.native(), native) << "one platform icon for the whole life";

    icon.stop();
    EXPECT_TRUE(icon.stopped());
    EXPECT_FALSE(icon.visible());
    // After the stop there is no platform icon, so callers must not go through native() any more.
    EXPECT_EQ(icon.native(), nullptr);
    icon.stop();  // harmless
    // Neither showing nor starting brings a stopped icon back.
    icon.set_visible(true);
    icon.start();
    EXPECT_FALSE(icon.visible());
}

TEST(TrayIcon, TheTooltipChangesBeforeAndAfterTheStartUntilTheStop) {
    Counts counts;
    TrayIcon icon = make_icon(counts);
    icon.set_tooltip("Salvadex - nessun backup ancora");
    EXPECT_EQ(icon.tooltip(), "Salvadex - nessun backup ancora");
    icon.start();
    icon.set_tooltip("Salvadex - ultimo backup riuscito: oggi alle 14:05");
    // Read from the platform icon itself, to show that the text gets there and is not merely
    // remembered.
    EXPECT_EQ(icon.native()->toolTip(), "Salvadex - ultimo backup riuscito: oggi alle 14:05");
    icon.stop();
    icon.set_tooltip("after the stop");  // harmless
    // The stop empties the tooltip, and the later text is dropped.
    EXPECT_EQ(icon.tooltip(), "");
}

// A message reaches the desktop only from an icon that is shown.
TEST(TrayIcon, MessagesOnlyWhileShown) {
    Counts counts;
    TrayIcon icon = make_icon(counts);
    QStringList sent;
    // Records each message that passes as title|text, so the test needs no real desktop
    // notification.
    icon.set_message_sink([&](const QString& title, const QString& text) { sent << title + "|" + text; });

    icon.show_message("Salvadex", "before the start");
    icon.start();
    icon.show_message("Salvadex", "shown");
    icon.set_visible(false);
    icon.show_message("Salvadex", "hidden");
    icon.set_visible(true);
    icon.show_message("Salvadex", "shown again");
    icon.stop();
    icon.show_message("Salvadex", "stopped");

    // Of the five messages only the two sent while the icon was visible arrive, in their order;
    // comparing the whole list also rules out late delivery of the others.
    EXPECT_EQ(sent, (QStringList{"Salvadex|shown", "Salvadex|shown again"}));
}

TEST(TrayIcon, MenuActionsRunOnTheNextTurnOfTheEventLoop) {
    Counts counts;
    TrayIcon icon = make_icon(counts);
    icon.start();
    // trigger() emits its signal before it returns, so an action connected directly would already
    // have raised the counter by the next line.
    icon.menu()->actions().at(0)->trigger();
    EXPECT_EQ(counts.first, 0) << "not inside the menu's own signal";
    QCoreApplication::processEvents();
    EXPECT_EQ(counts.first, 1);
    icon.menu()->actions().at(1)->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(counts.second, 1);
}

TEST(TrayIcon, AnActionOnItsWayWhenTheIconStopsDoesNothing) {
    Counts counts;
    TrayIcon icon = make_icon(counts);
    icon.start();
    // Leaves the action queued, since no event is processed before the stop.
    icon.menu()->actions().at(1)->trigger();
    icon.stop();
    QCoreApplication::processEvents();
    // Both the ordinary events and the pending deletions are run before the check, so the zero
    // does not come from an action still waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(counts.second, 0);
}

}  // namespace
}  // namespace salvadex
