// The controller's tray: the icon lines at construction, hiding in and coming back from the
// tray, quitting from it, start_minimized at start-up and closing, a desktop without a
// notification area, and failed runs told through the tray while the window is hidden.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "desktop/fallback_tray_image.h"
#include "desktop/tray_icon.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::TempDir;
using test::wait_until;

// Nothing packed and nothing beside the executable unless a test puts it there; a notification
// area present or not as the test says.
struct TrayOptions {
    std::shared_ptr<TempDir> packed = std::make_shared<TempDir>();
    std::shared_ptr<bool> tray = std::make_shared<bool>(true);
    std::optional<fs::path> exe_dir;
    bool packed_icon = false;  // the icon linked into the program

    std::function<void(AppOptions&)> adjust() const {
        return [*this](AppOptions& o) {
            if (!packed_icon) o.resource_root = packed->path();
            if (exe_dir) o.exe_dir = *exe_dir;
            o.tray_available = [tray = tray] { return *tray; };
        };
    }
};

std::unique_ptr<AppHarness> harness(const TrayOptions& t, std::optional<Json> record = std::nullopt) {
    return std::make_unique<AppHarness>(std::move(record), system_now, nullptr, t.adjust());
}

QAction* menu_entry(SalvadexApp& app, int index) { return app.tray_icon()->menu()->actions().at(index); }

// The lines that hold the text, compared without regard to letter case.
std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (QString::fromStdString(l).contains(QString::fromStdString(part), Qt::CaseInsensitive)) out.push_back(l);
    }
    return out;
}

TEST(TrayController, NoIconAnywhereLogsTheSearchTwiceAndTheTrayFallsBack) {
    TrayOptions t;
    auto h = harness(t);
    const std::vector<std::string> icon_lines = lines_with(h->log_lines(), "icona");
    EXPECT_EQ(icon_lines, (std::vector<std::string>{"Nessuna icona personalizzata trovata",
                                                    "Nessuna icona personalizzata trovata",
                                                    "Icona non trovata in: (nessun percorso)",
                                                    "Usando icona di fallback per la tray"}));
    EXPECT_TRUE(h->app().window().windowIcon().isNull()) << "the window keeps the default icon";
    ASSERT_NE(h->app().tray_icon(), nullptr);
    EXPECT_EQ(h->app().tray_icon()->image(), draw_fallback_tray_image());
}

TEST(TrayController, TheProgramsOwnIconForTheWindowAndTheTray) {
    TrayOptions t;
    t.packed_icon = true;
    auto h = harness(t);
    EXPECT_EQ(lines_with(h->log_lines(), "icona"),
              (std::vector<std::string>{"Trovata icona come risorsa: :/icon.ico",
                                        "Trovata icona come risorsa: :/icon.ico",
                                        "Caricata icona tray da: :/icon.ico"}));
    EXPECT_TRUE(h->app().window().windowIcon().availableSizes().contains(QSize(256, 256)));
    EXPECT_EQ(h->app().tray_icon()->image().size(), QSize(64, 64));
}

TEST(TrayController, OnlyAPngBesideTheExecutableServesBothIcons) {
    TempDir exe;
    QImage picture(100, 50, QImage::Format_RGBA8888);
    picture.fill(QColor(200, 30, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString((exe / "icon.png").string())));
    TrayOptions t;
    t.exe_dir = exe.path();
    {
        auto h = harness(t);
        EXPECT_EQ(h->app().window().windowIcon().pixmap(100, 50).toImage().pixelColor(50, 25), QColor(200, 30, 30));
        EXPECT_FALSE(QApplication::windowIcon().isNull()) << "a picture is the icon of later windows too";
        const QImage tray = h->app().tray_icon()->image();
        EXPECT_EQ(tray.size(), QSize(64, 64)) << "stretched";
        EXPECT_EQ(tray.pixelColor(32, 32), QColor(200, 30, 30));
    }
    QApplication::setWindowIcon(QIcon());
}

TEST(TrayController, BuiltWithTwoEntriesNotShown) {
    TrayOptions t;
    auto h = harness(t);
    TrayIcon* tray = h->app().tray_icon();
    ASSERT_NE(tray, nullptr);
    QStringList texts;
    for (const QAction* a : tray->menu()->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Ripristina", "Recupera file", "Esci"}));
    EXPECT_EQ(tray->name(), "Salvadex");
    EXPECT_EQ(tray->tooltip(), "Salvadex - nessun backup ancora");
    EXPECT_FALSE(tray->started());
    EXPECT_FALSE(tray->visible());
}

// A screen reader reaches the menu as it reaches the window's controls: the window owns it, its
// accessible parents lead to the application, and its entries carry their texts.
TEST(TrayController, TheMenuIsInTheProgramsAccessibleTree) {
    TrayOptions t;
    auto h = harness(t);
    h->app().start_up();
    QMenu* menu = h->app().tray_icon()->menu();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::PopupMenu);

    QStringList entries;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* entry = iface->child(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->role(), QAccessible::MenuItem);
        EXPECT_EQ(entry->parent()->object(), menu);
        entries << entry->text(QAccessible::Name);
    }
    EXPECT_EQ(entries, (QStringList{"Ripristina", "Recupera file", "Esci"}));

    std::vector<QObject*> ancestors;
    for (QAccessibleInterface* up = iface->parent(); up && ancestors.size() < 10; up = up->parent()) {
        ancestors.push_back(up->object());
    }
    ASSERT_FALSE(ancestors.empty());
    EXPECT_EQ(ancestors.back(), qApp) << "the menu's accessible parents end at the application";
    EXPECT_EQ(menu->parentWidget(), &h->app().window()) << "the program's window owns the menu";

    // Still a pop-up, also while shown: not one of the window's controls, and not a window of
    // its own beside it.
    EXPECT_EQ(menu->windowType(), Qt::Popup);
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(wait_until([&] { return menu->isVisible(); }));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&h->app().window());
    EXPECT_EQ(window->indexOfChild(iface), -1);
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; i < application->childCount(); ++i) {
        EXPECT_NE(application->child(i)->object(), menu);
    }
    menu->hide();
}

// The menu goes with the tray at closing, before the window that owns it, and once only.
TEST(TrayController, ClosingDeletesTheMenuOnce) {
    TrayOptions t;
    auto h = harness(t);
    h->app().start_up();
    h->app().minimize_to_tray();
    const QPointer<QMenu> menu = h->app().tray_icon()->menu();
    ASSERT_FALSE(menu.isNull());
    h->app().on_closing();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull());
    EXPECT_EQ(h->app().tray_icon()->menu(), nullptr);
    h.reset();  // the window and the tray go without touching the menu again
}

TEST(TrayController, MinimiseRestoreMinimiseKeepsOneIconAndSavesEachTime) {
    TrayOptions t;
    auto h = harness(t);
    h->app().start_up();
    TrayIcon* tray = h->app().tray_icon();

    h->app().window().tray_btn->click();
    EXPECT_FALSE(h->app().window().isVisible());
    EXPECT_TRUE(h->app().is_minimized_to_tray());
    EXPECT_EQ(h->stored()["start_minimized"], true);
    EXPECT_TRUE(tray->started());
    EXPECT_TRUE(tray->visible());

    menu_entry(h->app(), 0)->trigger();  // "Ripristina"
    ASSERT_TRUE(wait_until([&] { return h->app().window().isVisible(); }));
    EXPECT_FALSE(h->app().is_minimized_to_tray());
    EXPECT_EQ(h->stored()["start_minimized"], false);
    EXPECT_FALSE(tray->visible());
    EXPECT_TRUE(tray->started()) << "hidden, not stopped";

    h->app().window().tray_btn->click();
    EXPECT_FALSE(h->app().window().isVisible());
    EXPECT_EQ(h->app().tray_icon(), tray);
    EXPECT_TRUE(tray->visible());
    EXPECT_EQ(h->stored()["start_minimized"], true);
}

TEST(TrayController, QuitFromTheTrayWhileHiddenStartsHiddenNextTime) {
    TrayOptions t;
    auto first = harness(t);
    first->app().start_up();
    first->app().minimize_to_tray();
    menu_entry(first->app(), 2)->trigger();  // "Esci"
    ASSERT_TRUE(wait_until([&] { return first->app().closed(); }));
    EXPECT_TRUE(first->app().tray_icon()->stopped());
    EXPECT_EQ(first->stored()["start_minimized"], true);

    TrayOptions again = t;
    again.exe_dir = first->dir().path();  // the same configuration file
    auto second = harness(again);
    second->app().start_up();
    EXPECT_FALSE(second->app().window().isVisible());
    EXPECT_TRUE(second->app().is_minimized_to_tray());
    EXPECT_TRUE(second->app().tray_icon()->visible());

    // Closing through the window (as a session end would) keeps it hidden for the next start.
    second->app().on_closing();
    EXPECT_TRUE(second->app().tray_icon()->stopped());
    EXPECT_EQ(test::read_json(first->config_path())["start_minimized"], true);
}

TEST(TrayController, ClosingWhileShownStoresFalseAndStopsTheIcon) {
    TrayOptions t;
    auto h = harness(t, Json{{"start_minimized", true}});
    h->app().start_up();
    menu_entry(h->app(), 0)->trigger();
    ASSERT_TRUE(wait_until([&] { return h->app().window().isVisible(); }));
    h->app().window().close();
    EXPECT_TRUE(h->app().closed());
    EXPECT_TRUE(h->app().tray_icon()->stopped());
    EXPECT_EQ(h->stored()["start_minimized"], false);
}

TEST(TrayController, WithoutANotificationAreaTheWindowIsMinimisedInstead) {
    TrayOptions t;
    *t.tray = false;
    auto h = harness(t);
    h->app().start_up();
    h->app().window().tray_btn->click();
    EXPECT_TRUE(h->app().window().isVisible()) << "a hidden window could not be brought back";
    EXPECT_TRUE(h->app().window().isMinimized());
    EXPECT_FALSE(h->app().tray_icon()->started());
    EXPECT_TRUE(h->app().is_minimized_to_tray());
    EXPECT_EQ(h->stored()["start_minimized"], true);
    EXPECT_EQ(lines_with(h->log_lines(), "Area di notifica"),
              std::vector<std::string>{"Area di notifica non disponibile: finestra ridotta a icona"});

    // Brought back through the taskbar: it counts as restored.
    h->app().window().showNormal();
    ASSERT_TRUE(wait_until([&] { return !h->app().is_minimized_to_tray(); }));
    EXPECT_EQ(h->stored()["start_minimized"], false);

    h->app().window().tray_btn->click();
    h->app().on_closing();
    EXPECT_EQ(h->stored()["start_minimized"], true);
}

TEST(TrayController, StartMinimizedWithoutANotificationAreaStartsMinimised) {
    TrayOptions t;
    *t.tray = false;
    auto h = harness(t, Json{{"start_minimized", true}});
    h->app().start_up();
    EXPECT_TRUE(h->app().window().isVisible());
    EXPECT_TRUE(h->app().window().isMinimized());
    EXPECT_FALSE(h->app().tray_icon()->started());
    EXPECT_TRUE(h->app().is_minimized_to_tray());
}

TEST(TrayController, AStoredFalseShowsTheWindow) {
    TrayOptions t;
    auto h = harness(t, Json{{"start_minimized", false}});
    h->app().start_up();
    EXPECT_TRUE(h->app().window().isVisible());
    EXPECT_FALSE(h->app().tray_icon()->started());
    EXPECT_FALSE(h->app().is_minimized_to_tray());
}

// A run's report while the window is hidden in the tray or shown: only a failure while hidden
// becomes a tray message, one for the run, with the report's own text.
TEST(TrayController, AFailedRunWhileHiddenIsOneTrayMessage) {
    const std::string failure = "Errore durante il backup: disco pieno";
    const std::string skipped = "Backup completato con errori: 1 elementi non copiati, ad esempio /data/a.txt";
    struct Case {
        const char* name;
        bool hidden;
        bool success;
        std::string message;
        QStringList expected;
    } cases[] = {
        {"failed while hidden", true, false, failure, {"Salvadex|" + QString::fromStdString(failure)}},
        {"stopped while hidden", true, false, "Backup fermato dall'utente", {}},
        {"succeeded while hidden", true, true, "Backup completato", {}},
        {"failed while shown", false, false, failure, {}},
        {"finished with skipped items while hidden", true, false, skipped, {"Salvadex|" + QString::fromStdString(skipped)}},
        {"finished with skipped items while shown", false, false, skipped, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        test::write_file(data / "src" / "a.txt", "a");
        test::HeldRuns held;
        held.hold();
        TrayOptions t;
        AppHarness h(Json{{"source_folder", (data / "src").string()}, {"destination_folder", (data / "dst").string()}},
                     system_now, held.starter(), t.adjust());
        h->start_up();
        if (c.hidden) h->minimize_to_tray();
        QStringList sent;
        h->tray_icon()->set_message_sink(
            [&](const QString& title, const QString& text) { sent << title + "|" + text; });

        h->run_immediate_backup();
        ASSERT_EQ(held.started(), 1u);
        held.report(0, c.success, c.message);
        ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
        QTest::qWait(50);  // nothing more follows

        EXPECT_EQ(sent, c.expected);
        // The window's own signs of a failure stay as they are; skipped items are told in the
        // status line, without a box.
        const bool error_box = !c.success && c.message == failure;
        EXPECT_EQ(!h.dialogs().calls.empty() && h.dialogs().calls.back().kind == "error", error_box);
    }
}

}  // namespace
}  // namespace salvadex
