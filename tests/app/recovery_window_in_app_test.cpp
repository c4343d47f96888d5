// The program's recovery window over the backups its configuration names: opened once from the
// button and the tray entry, it lists the real backup folders, finds a file the source no longer
// has and gets it back into the source.
#include <filesystem>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "desktop/tray_icon.h"
#include "ui/recovery_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

TEST(RecoveryWindowInTheProgram, OneWindowFromTheButtonAndTheTrayOverTheConfiguredBackups) {
    // Declared before the harness and so destroyed after it: the folders outlast the program that
    // uses them.
    test::TempDir dir;
    const fs::path source = dir / "sorgente", dest = dir / "destinazione";
    fs::create_directories(source);
    // An older folder holds a letter deleted from the source since; the current one does not.
    test::write_file(dest / "backup_20261201_120000" / "Documenti" / "Lettera.txt", "cara Anna");
    // The current backup has the same Documenti folder but no letter, so the search can only
    // succeed by looking into older backups.
    fs::create_directories(dest / "backup_20261218_011405" / "Documenti");
    // The configured current folder is the one the list marks "(attuale)".
    test::AppHarness h(Json{{"source_folder", source.string()},
                            {"destination_folder", dest.string()},
                            {"current_backup_folder", (dest / "backup_20261218_011405").string()},
                            {"is_first_backup", false}});
    h->start_up();
    EXPECT_EQ(h->recovery_window(), nullptr) << "made on first use";
    QTest::mouseClick(h->window().recovery_btn, Qt::LeftButton);
    RecoveryWindow* win = h->recovery_window();
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->windowTitle(), "Salvadex - Recupera file");
    EXPECT_FALSE(win->isModal());
    // The rows are waited for rather than read straight after the click. They come newest first,
    // with the text made from the folder name: backup_20261218_011405 becomes 18/12/2026 01:14:05.
    ASSERT_TRUE(wait_until([&] { return win->backup_list->count() == 2; }));
    EXPECT_EQ(win->backup_list->item(0)->text(), "18/12/2026 01:14:05 (attuale)");
    EXPECT_EQ(win->backup_list->item(1)->text(), "01/12/2026 12:00:00");

    // Typed in lower case while the file is Lettera.txt, so the match must ignore case.
    win->search_entry->setText("lettera");
    QTest::mouseClick(win->search_btn, Qt::LeftButton);
    // The button being enabled again marks the end of the search; a row alone could appear while
    // it still runs.
    ASSERT_TRUE(wait_until([&] { return win->search_results->topLevelItemCount() == 1 && win->search_btn->isEnabled(); }));
    QTreeWidgetItem* found = win->search_results->topLevelItem(0);
    EXPECT_EQ(found->text(0), "Documenti/Lettera.txt");
    EXPECT_EQ(found->text(1), "01/12/2026 12:00:00");

    // The older folder's content, read folder by folder.
    win->backup_list->setCurrentRow(1);
    ASSERT_TRUE(wait_until([&] { return win->content_model->rowCount() == 1; }));
    EXPECT_EQ(win->content_model->index(0, 0).data().toString(), "Documenti");

    // Its versions: one folder holds it.
    win->search_results->setCurrentItem(found);
    ASSERT_TRUE(wait_until([&] { return win->version_list->topLevelItemCount() == 1; }))
        << win->version_list->topLevelItemCount() << " " << win->status_label->text().toStdString();
    EXPECT_EQ(win->version_list->topLevelItem(0)->text(1), "01/12/2026 12:00:00 (1 backup)");
    // A click on a disabled button does nothing, so the test waits until a version can be
    // recovered.
    ASSERT_TRUE(wait_until([&] { return win->recover_btn->isEnabled(); }));
    QTest::mouseClick(win->recover_btn, Qt::LeftButton);
    // The file may exist before the recovery is over, so the button's return is awaited too,
    // before content and status are checked. The source's Documenti folder did not exist either
    // and is created on the way.
    ASSERT_TRUE(wait_until([&] { return fs::exists(source / "Documenti" / "Lettera.txt") && win->recover_btn->isEnabled(); }));
    EXPECT_EQ(test::read_file(source / "Documenti" / "Lettera.txt"), "cara Anna");
    EXPECT_TRUE(win->status_label->text().startsWith("Recupero completato: ")) << win->status_label->text().toStdString();
    // Recovering copies: the backup keeps its own file.
    EXPECT_EQ(test::read_file(dest / "backup_20261201_120000" / "Documenti" / "Lettera.txt"), "cara Anna");

    // The main window is made active first, so that finding the recovery window active later shows
    // the tray entry's effect.
    h->window().activateWindow();
    const QList<QAction*> entries = h->tray_icon()->menu()->actions();
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries.at(0)->text(), "Ripristina");
    EXPECT_EQ(entries.at(1)->text(), "Recupera file");
    EXPECT_EQ(entries.at(2)->text(), "Esci");
    // Triggers the action directly, without opening the menu on screen.
    entries.at(1)->trigger();
    ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == win; }));
    EXPECT_EQ(h->recovery_window(), win) << "the same window, brought forward";
    EXPECT_EQ(win->parentWidget(), nullptr) << "a window of its own";

    // Without a parent the recovery window would not be hidden along with the main window by Qt,
    // so closing has to see to it separately.
    h->on_closing();
    EXPECT_FALSE(win->isVisible()) << "it goes with the program";
}

}  // namespace
}  // namespace salvadex
