// The recovery window over a fake backend: folders, the lazy tree, search in batches with a
// stop, versions in groups, recovery with its chooser, failures in the error style, closing
// while work runs, accessible names, and how the program opens it.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "desktop/tray_icon.h"
#include "fake_recovery_backend.h"
#include "ui/recovery_texts.h"
#include "ui/recovery_window.h"

namespace salvadex {
namespace {

using test::FakeDialogs;
using test::FakeRecoveryBackend;
using test::wait_until;

// These three names key the fake's listings and version table and are also what the window must
// hand back, so the tests compare folder names and not the dates shown. The newest,
// backup_20261218_011405, is shown as 18/12/2026 01:14:05.
const char* const newest = "backup_20261218_011405";
const char* const middle = "backup_20261217_090000";
const char* const oldest = "backup_20261201_120000";

// Each test gets its own fake backend and dialogs, filled in SetUp; the window is made only by
// open(), so a test can still change the fake before anything is read. Results reach the window
// through the event loop, which is why the tests wait for a visible state after an action before
// they check its result.
class RecoveryWindowTest : public ::testing::Test {
protected:
    // Also called by hand in the failures test after it swaps in a new fake, so it must only fill
    // backend_ and must not touch the window.
    void SetUp() override {
        // The last field marks the current folder. Only the newest has it, and the list is
        // expected to show that one in bold with "(attuale)" after its date.
        backend_->folders = {{newest, "18/12/2026 01:14:05", true},
                             {middle, "17/12/2026 09:00:00", false},
                             {oldest, "01/12/2026 12:00:00", false}};
        // The key is the backup folder and the path below it, with an empty path for the top
        // level. The file stands before the folder here, while the tree is expected to show
        // "Documenti" first.
        backend_->listings[{newest, ""}] = {{"lettera.txt", false, 120, 1766000000}, {"Documenti", true, 0, 1766000000}};
        backend_->listings[{newest, "Documenti"}] = {{"conti.ods", false, 4096, 1765000000}};
        backend_->listings[{middle, ""}] = {{"vecchio.txt", false, 7, 1765900000}};
        // The last number tells contents apart: the two copies with 1 are expected as one group of
        // two backups, the copy with 2 as a group of its own.
        backend_->version_table["lettera.txt"] = {{newest, false, 120, 1766000000, 1},
                                                  {middle, false, 120, 1766000000, 1},
                                                  {oldest, false, 90, 1764000000, 2}};
        backend_->version_table["Documenti/conti.ods"] = {{newest, false, 4096, 1765000000, 7}};
    }
    void TearDown() override {
        // Whatever a test left running ends before the fake goes.
        window_.reset();
        wait_until([] { return true; }, std::chrono::milliseconds(20));
    }

    // Reuses a window that exists, even one that was closed, and makes one only when window_ is
    // null. The newest folder's listing must not be empty, or the wait for a first row fails. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    RecoveryWindow& open() {
        if (!window_) window_ = std::make_unique<RecoveryWindow>(backend_, dialogs_);
        window_->present();
        EXPECT_TRUE(wait_until([&] { return window_->content_model->rowCount() > 0; })) << "the newest folder's top level";
        return *window_;
    }
    // Dereferences window_ unchecked, as status() does too, so open() or an explicit construction
    // has to come first.
    RecoveryWindow& win() { return *window_; }
    // A recovery of lettera.txt that waits in the backend, its first progress shown; false if not.
    bool start_held_recovery() {
        // Set before the click, so the recovery is already held when it starts and the test can
        // look at the window halfway through.
        backend_->hold_recover = true;
        open();
        choose_in_tree("lettera.txt");
        QTest::mouseClick(win().recover_btn, Qt::LeftButton);
        return wait_until([&] { return status() == "Recupero: lettera.txt"; });
    }
    QString status() const { return window_->status_label->text(); }

    // Chooses the top-level entry of the content tree with that name.
    void choose_in_tree(const QString& name) {
        // Looks at the top level only and takes the first exact match. Setting the current index
        // stands in for the user's selection. A missing name is recorded as a failure but does not
        // stop the test, which goes on with the choice it had.
        BackupContentModel* model = win().content_model;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data().toString() == name) {
                win().content_tree->setCurrentIndex(index);
                return;
            }
        }
        ADD_FAILURE() << "no entry " << name.toStdString();
    }

    // Shared with the window, so a test can go on inspecting and steering the fake while the
    // window uses it. window_ is declared last and is therefore destroyed first, before this
    // handle and the dialogs are released.
    std::shared_ptr<FakeRecoveryBackend> backend_ = std::make_shared<FakeRecoveryBackend>();
    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::unique_ptr<RecoveryWindow> window_;
};

TEST_F(RecoveryWindowTest, FoldersNewestFirstWithTheCurrentOneMarkedAndChosen) {
    open();
    ASSERT_EQ(win().windowTitle(), "Salvadex - Recupera file");
    QStringList shown;
    for (int i = 0; i < win().backup_list->count(); ++i) shown << win().backup_list->item(i)->text();
    EXPECT_EQ(shown, (QStringList{"18/12/2026 01:14:05 (attuale)", "17/12/2026 09:00:00", "01/12/2026 12:00:00"}));
    EXPECT_TRUE(win().backup_list->item(0)->font().bold());
    EXPECT_FALSE(win().backup_list->item(1)->font().bold());
    // Nothing has been clicked yet: the window chooses the first folder by itself, and the tree
    // already shows that folder.
    EXPECT_EQ(win().backup_list->currentRow(), 0);
    EXPECT_EQ(win().content_model->backup(), newest);
    // Folders first, then files.
    EXPECT_EQ(win().content_model->index(0, 0).data().toString(), "Documenti");
    EXPECT_EQ(win().content_model->index(1, 0).data().toString(), "lettera.txt");
    EXPECT_EQ(win().content_model->index(1, 1).data().toString(), "120 byte");

    // Row 1 is the middle folder, whose only entry is "vecchio.txt". The first row read
    // "Documenti" until now, so waiting for the new name tells the new listing from the old one.
    win().backup_list->setCurrentRow(1);
    ASSERT_TRUE(wait_until([&] { return win().content_model->index(0, 0).data().toString() == "vecchio.txt"; }));
    EXPECT_EQ(win().content_model->backup(), middle);
}

TEST_F(RecoveryWindowTest, RendersToAPngForReview) {
    // One batch with two hits, which gives the two result rows waited for below. Folders, tree,
    // versions and results are all filled before the picture is taken.
    backend_->search_batches = {{{"Documenti/conti.ods", {newest, middle}}, {"lettera.txt", {newest}}}};
    open();
    choose_in_tree("lettera.txt");
    ASSERT_TRUE(wait_until([&] { return win().version_list->topLevelItemCount() == 2; }));
    win().search_entry->setText("t");
    QTest::mouseClick(win().search_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return win().search_results->topLevelItemCount() == 2; }));
    const QString file = QCoreApplication::applicationDirPath() + "/recovery_window.png";
    // grab() renders the widget itself and does not read the screen, so other windows cannot cover
    // the picture.
    ASSERT_TRUE(win().grab().save(file));
    std::printf("window rendered to %s\n", file.toUtf8().constData());
}

TEST_F(RecoveryWindowTest, ASecondPresentBringsTheWindowForwardAsItIs) {
    open();
    win().search_entry->setText("lettera");
    win().present();
    // Gives the event loop time to run, so that a second reading of the folders, if one had been
    // started, would show in the count below.
    QTest::qWait(30);
    EXPECT_EQ(backend_->list_backups_calls, 1) << "shown, the window keeps what the user is doing";
    EXPECT_EQ(win().search_entry->text(), "lettera");
    EXPECT_TRUE(win().isVisible());

    // Closing leaves the object in window_, so open() presents the same window again; the second
    // reading comes from present() and not from a new construction.
    win().close();
    open();
    EXPECT_EQ(backend_->list_backups_calls, 2) << "opened again, it reads the folders afresh";
}

TEST_F(RecoveryWindowTest, AFolderOfTenThousandEntriesOpensOnlyWhenExpanded) {
    std::vector<FolderEntry> many;
    // Counts down, so the listing arrives in reverse order. Every tenth entry is a folder, which
    // makes 1,000 folders and 9,000 files. Adding 100000 keeps all numbers at six digits, so order
    // by name is also order by number.
    for (int i = 9999; i >= 0; --i) {
        many.push_back({"voce" + std::to_string(100000 + i), i % 10 == 0, static_cast<std::uint64_t>(i), 1766000000});
    }
    backend_->listings[{newest, "Documenti"}] = many;
    open();
    QTest::qWait(30);
    for (const auto& [backup, folder] : backend_->listed()) EXPECT_NE(folder, "Documenti") << "listed before opened";

    const QModelIndex documents = win().content_model->index(0, 0);
    ASSERT_EQ(documents.data().toString(), "Documenti");
    // The folder must claim children before it has been listed, or the tree would offer nothing to
    // expand.
    EXPECT_TRUE(win().content_model->hasChildren(documents));
    win().content_tree->expand(documents);
    ASSERT_TRUE(wait_until([&] { return win().content_model->rowCount(documents) == 10000; }));
    // 1,000 folders first, then the files, each part by name.
    EXPECT_EQ(win().content_model->index(0, 0, documents).data().toString(), "voce100000");
    // Row 999 is the last folder, voce109990. Row 1000 is then the first file, voce100001, because
    // voce100000 is a folder.
    EXPECT_TRUE(win().content_model->is_folder(win().content_model->index(999, 0, documents)));
    EXPECT_EQ(win().content_model->index(1000, 0, documents).data().toString(), "voce100001");
    EXPECT_EQ(win().content_model->path_of(win().content_model->index(9999, 0, documents)), "Documenti/voce109999");
    int listings_of_documents = 0;
    // The comparison adds 0 or 1. The total must stay at one: expanding the folder and reading its
    // rows may not list it again.
    for (const auto& [backup, folder] : backend_->listed()) listings_of_documents += folder == "Documenti";
    EXPECT_EQ(listings_of_documents, 1);

    // A folder inside is listed by its path below the backup folder.
    const QModelIndex inner = win().content_model->index(0, 0, documents);
    // The fake has no listing for this path, so the expansion fails. The message carries the whole
    // path below the backup folder, not just the entry's name.
    win().content_tree->expand(inner);
    ASSERT_TRUE(wait_until([&] { return status() == "Cartella non trovata: Documenti/voce100000"; }));
    EXPECT_EQ(win().status_label->status_style(), StatusStyle::error);
    EXPECT_FALSE(win().content_model->hasChildren(inner)) << "a folder that cannot be listed shows empty";
}

TEST_F(RecoveryWindowTest, SearchResultsArriveInBatchesWhileItRunsAndTheStopEndsIt) {
    // Five batches of three, numbered b * 3 + i, give lettera0 to lettera14: 15 different paths.
    for (int b = 0; b < 5; ++b) {
        std::vector<SearchHit> batch;
        for (int i = 0; i < 3; ++i) batch.push_back({"cartella/lettera" + std::to_string(b * 3 + i) + ".txt", {newest, oldest}});
        backend_->search_batches.push_back(batch);
    }
    // The first path is found in the older folder first; the next batch brings it again, found in
    // the newer one too: its row says both, and it is still one path.
    backend_->search_batches[0][0].folders = {oldest};
    // The second batch now has four hits but only three new paths, so the count goes from 3 to 6
    // and not to 7, and the complete search ends at 15 and not at 16.
    backend_->search_batches[1].push_back({"cartella/lettera0.txt", {newest, oldest}});
    // Lets a single batch through, so the search stays running with three rows for as long as the
    // checks below need.
    backend_->batches_allowed = 1;
    open();
    EXPECT_EQ(win().search_entry->placeholderText(), "Cerca in tutti i backup");
    EXPECT_FALSE(win().stop_btn->isEnabled());
    win().search_entry->setText("lettera");
    QTest::mouseClick(win().search_btn, Qt::LeftButton);

    // Each batch shows while the search still runs: the window turns between batches.
    ASSERT_TRUE(wait_until([&] { return win().search_results->topLevelItemCount() == 3; }));
    EXPECT_TRUE(backend_->search_running);
    EXPECT_EQ(status(), "Ricerca in corso... 3 trovati");
    EXPECT_TRUE(win().stop_btn->isEnabled());
    EXPECT_EQ(win().search_results->topLevelItem(0)->text(1), "01/12/2026 12:00:00");
    backend_->batches_allowed = 2;
    ASSERT_TRUE(wait_until([&] { return win().search_results->topLevelItemCount() == 6; }));
    EXPECT_TRUE(backend_->search_running);
    const QTreeWidgetItem* first = win().search_results->topLevelItem(0);
    EXPECT_EQ(first->text(0), "cartella/lettera0.txt");
    // The newer date comes first although the older folder was the first one shown for this path.
    EXPECT_EQ(first->text(1), "18/12/2026 01:14:05, 01/12/2026 12:00:00");

    // Three batches are still undelivered, so the six rows and the count in the message show that
    // the search ended early and kept what it had found.
    QTest::mouseClick(win().stop_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return status() == "Ricerca interrotta: 6 trovati"; }));
    EXPECT_TRUE(backend_->search_saw_stop);
    EXPECT_FALSE(backend_->search_running);
    EXPECT_EQ(win().search_results->topLevelItemCount(), 6);
    EXPECT_FALSE(win().stop_btn->isEnabled());

    // A search left to finish says how many it found.
    backend_->batches_allowed = 1 << 30;
    // The fake's count is put back before the second search, and the limit above is far beyond the
    // five batches, so nothing holds this search.
    backend_->batches_delivered = 0;
    // Return in the search field starts a search just as the button does.
    QTest::keyClick(win().search_entry, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return status() == "Ricerca completata: 15 trovati"; }));
    EXPECT_EQ(win().search_results->topLevelItemCount(), 15);
}

TEST_F(RecoveryWindowTest, VersionsOfTheChosenFileAreGroupedByContent) {
    open();
    choose_in_tree("lettera.txt");
    ASSERT_TRUE(wait_until([&] { return win().version_list->topLevelItemCount() == 2; }));
    const QTreeWidgetItem* same = win().version_list->topLevelItem(0);
    const QTreeWidgetItem* older = win().version_list->topLevelItem(1);
    EXPECT_EQ(same->text(0), "Versione 1");
    // A group's own row shows the date of its newest copy and the number of backups that hold the
    // same content; the single copies are its children.
    EXPECT_EQ(same->text(1), "18/12/2026 01:14:05 (2 backup)");
    EXPECT_EQ(same->text(2), "120 byte");
    ASSERT_EQ(same->childCount(), 2);
    EXPECT_EQ(same->child(1)->text(1), "17/12/2026 09:00:00");
    EXPECT_EQ(older->text(0), "Versione 2");
    EXPECT_EQ(older->childCount(), 1);
    EXPECT_EQ(older->text(2), "90 byte");

    // No version has been chosen yet, so the choice falls on the newest copy of the file.
    EXPECT_EQ(win().choice().folder, newest);
    win().version_list->setCurrentItem(win().version_list->topLevelItem(1));
    EXPECT_EQ(win().choice().folder, oldest);
    // A child row picks its own folder even though its content equals the newest copy's. Choosing
    // the group's row for "Versione 2" gave the only folder in it, the oldest.
    win().version_list->setCurrentItem(same->child(1));
    EXPECT_EQ(win().choice().folder, middle);
}

TEST_F(RecoveryWindowTest, RecoverAndRecoverIntoHandTheChoiceToTheBackend) {
    backend_->search_batches = {{{"Documenti/conti.ods", {newest}}}};
    open();
    EXPECT_FALSE(win().recover_btn->isEnabled()) << "nothing chosen yet";
    win().search_entry->setText("conti");
    QTest::mouseClick(win().search_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return win().search_results->topLevelItemCount() == 1; }));
    // This hit was found in the newest folder only, which is the folder the first request must
    // carry.
    win().search_results->setCurrentItem(win().search_results->topLevelItem(0));
    ASSERT_TRUE(win().recover_btn->isEnabled());

    QTest::mouseClick(win().recover_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return win().status_label->status_style() == StatusStyle::success; }));
    EXPECT_EQ(status(), QString::fromUtf8(backend_->report.text.c_str()));
    EXPECT_DOUBLE_EQ(win().progress_bar->progress_value(), 100.0);

    choose_in_tree("lettera.txt");
    ASSERT_TRUE(wait_until([&] { return win().version_list->topLevelItemCount() == 2; }));
    // The second version exists only in the oldest folder, so the request must name that folder
    // and not the newest, and the path must come from the tree and no longer from the search.
    win().version_list->setCurrentItem(win().version_list->topLevelItem(1));
    // One answer for each click, in order: nullopt is a cancelled chooser, then a folder whose
    // name has a space and an accented letter, to be passed on unchanged.
    dialogs_->folder_answers = {std::nullopt, QString::fromUtf8("/tmp/Ripresi è qui")};
    QTest::mouseClick(win().recover_into_btn, Qt::LeftButton);  // cancelled: nothing happens
    QTest::mouseClick(win().recover_into_btn, Qt::LeftButton);
    // One request from the plain recovery and one from the second chooser make two; a request sent
    // after the cancelled chooser would make three.
    ASSERT_TRUE(wait_until([&] { return backend_->recoveries().size() == 2; }));
    // The request is recorded before the window has dealt with the result, so the end of the work
    // is awaited separately, by the buttons coming back.
    ASSERT_TRUE(wait_until([&] { return win().recover_btn->isEnabled(); }));

    const auto requests = backend_->recoveries();
    EXPECT_EQ(requests[0].path, "Documenti/conti.ods");
    EXPECT_EQ(requests[0].folder, newest);
    EXPECT_EQ(requests[0].into_folder, "") << "into its own place";
    EXPECT_EQ(requests[1].path, "lettera.txt");
    EXPECT_EQ(requests[1].folder, oldest);
    EXPECT_EQ(requests[1].into_folder, "/tmp/Ripresi è qui");
    // Both calls come from the recovery into a folder. The plain recovery asks nothing.
    ASSERT_EQ(dialogs_->calls.size(), 2u);
    EXPECT_EQ(dialogs_->calls[0].kind, "choose_folder");
    EXPECT_EQ(dialogs_->calls[0].title, "Seleziona la cartella in cui recuperare");
}

TEST_F(RecoveryWindowTest, ARecoveryShowsItsProgressAndHoldsTheButtonsUntilItEnds) {
    ASSERT_TRUE(start_held_recovery());
    EXPECT_DOUBLE_EQ(win().progress_bar->progress_value(), 50.0);
    EXPECT_FALSE(win().recover_btn->isEnabled());
    EXPECT_FALSE(win().recover_into_btn->isEnabled());
    EXPECT_TRUE(win().stop_btn->isEnabled());

    // This test does not open recover_gate: the stop is what has to bring the held recovery to its
    // end.
    QTest::mouseClick(win().stop_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return backend_->recover_returned.load(); }));
    EXPECT_TRUE(backend_->recover_saw_stop) << "the stop reaches the recovery";
    // The fake returns before the window hears of it, so the buttons need a wait of their own.
    ASSERT_TRUE(wait_until([&] { return win().recover_btn->isEnabled(); }));
}

TEST_F(RecoveryWindowTest, FailuresAreSaidInTheWindowInTheErrorStyle) {
    // Each case changes the fresh fake before the window reads it, presses one button with
    // "lettera.txt" chosen, and names the exact text the status line must then show.
    struct Case {
        const char* name;
        std::function<void(FakeRecoveryBackend&)> arrange;
        std::function<void(RecoveryWindow&)> act;
        std::string expected;
    } cases[] = {
        {"a recovery with a failed item", [](FakeRecoveryBackend& b) { b.report = {false, "Recupero completato con errori: a/b.txt (un collegamento è sul percorso)"}; },
         [](RecoveryWindow& w) { QTest::mouseClick(w.recover_btn, Qt::LeftButton); },
         "Recupero completato con errori: a/b.txt (un collegamento è sul percorso)"},
        {"a copy that cannot be made", [](FakeRecoveryBackend& b) { b.copy_error = "Impossibile leggere lettera.txt"; },
         [](RecoveryWindow& w) { QTest::mouseClick(w.open_copy_btn, Qt::LeftButton); }, "Impossibile leggere lettera.txt"},
        {"a copy no program opens", [](FakeRecoveryBackend& b) { b.opens = false; },
         [](RecoveryWindow& w) { QTest::mouseClick(w.open_copy_btn, Qt::LeftButton); },
         "Nessun programma ha aperto la copia: /tmp/salvadex-copia/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old window has to go first: open() makes a new one only when window_ is null, and a
        // kept window would go on using the previous case's backend.
        window_.reset();
        backend_ = std::make_shared<FakeRecoveryBackend>();
        SetUp();
        c.arrange(*backend_);
        open();
        choose_in_tree("lettera.txt");
        c.act(win());
        ASSERT_TRUE(wait_until([&] { return status() == QString::fromStdString(c.expected); }));
        EXPECT_EQ(win().status_label->status_style(), StatusStyle::error);
        // Checks the colour actually set on the label, besides the style it reports.
        EXPECT_EQ(win().status_label->palette().color(QPalette::WindowText), QColor("red"));
    }

    // Folders that cannot be read, said in the window too.
    window_.reset();
    // SetUp is not called and open() is not used here: with the folders unreadable no row would
    // ever appear, and open()'s wait for one would fail.
    backend_ = std::make_shared<FakeRecoveryBackend>();
    backend_->folders_error = "Cartella destinazione non trovata: /media/backup";
    window_ = std::make_unique<RecoveryWindow>(backend_, dialogs_);
    window_->present();
    ASSERT_TRUE(wait_until([&] { return status() == "Cartella destinazione non trovata: /media/backup"; }));
    EXPECT_EQ(win().status_label->status_style(), StatusStyle::error);
}

TEST_F(RecoveryWindowTest, OpeningACopyOpensTheCopyOnTheUiThread) {
    open();
    choose_in_tree("lettera.txt");
    ASSERT_TRUE(wait_until([&] { return win().version_list->topLevelItemCount() == 2; }));
    win().version_list->setCurrentItem(win().version_list->topLevelItem(1));
    QTest::mouseClick(win().open_copy_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !backend_->opened().empty(); }));
    EXPECT_EQ(backend_->copies(), (std::vector<std::pair<std::string, std::string>>{{"lettera.txt", oldest}}));
    EXPECT_EQ(backend_->opened(), std::vector<std::string>{"/tmp/salvadex-copia/a.txt"});
    // The test body runs on the thread that has the application's event loop, so its id is the UI
    // thread's.
    EXPECT_EQ(backend_->opened_on, std::this_thread::get_id());
    // Read with no further wait, so the message has to be set in the same turn of the event loop
    // that opens the copy.
    EXPECT_EQ(status(), "Copia aperta: /tmp/salvadex-copia/a.txt");

    choose_in_tree("Documenti");
    EXPECT_FALSE(win().open_copy_btn->isEnabled()) << "a folder is recovered, not opened";
}

TEST_F(RecoveryWindowTest, ClosingWhileWorkRunsStopsItAndDropsWhatItPostsLater) {
    ASSERT_TRUE(start_held_recovery());
    win().close();
    // Opened only after the closing, so the recovery's end and its report fall when the window is
    // already closed.
    backend_->recover_gate.open();
    ASSERT_TRUE(wait_until([&] { return backend_->recover_returned.load(); }));
    // Runs the event loop so that a late report has the chance to arrive; the status must still
    // show the last progress from before the closing.
    QTest::qWait(50);
    EXPECT_TRUE(backend_->recover_saw_stop);
    EXPECT_EQ(status(), "Recupero: lettera.txt") << "the report came after the closing";
    EXPECT_FALSE(win().isVisible());

    // The folders read when the window has gone altogether.
    backend_->hold_list_backups = true;
    // The first reading, made by open(), has already returned. Without this reset the wait for the
    // second one could pass at once.
    backend_->list_backups_returned = false;
    win().present();
    ASSERT_TRUE(wait_until([&] { return backend_->list_backups_calls == 2; }));
    // Destroys the window while the backend is still inside the reading. The gate opens only
    // afterwards, and the last wait runs the event loop so that anything posted late is handled
    // with the window gone.
    window_.reset();
    backend_->list_backups_gate.open();
    ASSERT_TRUE(wait_until([&] { return backend_->list_backups_returned.load(); }));
    QTest::qWait(50);
}

TEST_F(RecoveryWindowTest, EveryControlIsOnTheAccessibilityBusWithItsName) {
    open();
    // Asks for the name through the interface that assistive tools use. A widget without one
    // yields an empty string, which fails both the comparison and the check for emptiness below.
    const auto name = [](QWidget* w) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        return iface ? iface->text(QAccessible::Name) : QString();
    };
    const std::pair<QWidget*, const char*> named[] = {
        {win().backup_list, "Cartelle di backup"},
        {win().content_tree, "Contenuto della cartella scelta"},
        {win().search_entry, "Cerca in tutti i backup"},
        {win().search_btn, "🔍 Cerca"},
        {win().search_results, "Risultati della ricerca"},
        {win().version_list, "Versioni del file scelto"},
        {win().recover_btn, "Recupera"},
        {win().recover_into_btn, "Recupera in…"},
        {win().open_copy_btn, "Apri una copia"},
        {win().stop_btn, "⏹️ Ferma"},
        {win().progress_bar, "Avanzamento"},
    };
    for (const auto& [widget, expected] : named) EXPECT_EQ(name(widget), QString::fromUtf8(expected));
    // Nothing the user can reach is left without a name.
    for (QWidget* w : win().findChildren<QWidget*>()) {
        if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus || w->parentWidget() == nullptr) continue;
        if (qobject_cast<QAbstractScrollArea*>(w->parentWidget())) continue;  // a view's own viewport
        EXPECT_FALSE(name(w).isEmpty()) << w->metaObject()->className();
    }
    // The status line has no fixed name: its name must follow its text, so that a new message is
    // what gets read out.
    win().status_label->setText("Ricerca completata: 2 trovati");
    EXPECT_EQ(name(win().status_label), "Ricerca completata: 2 trovati");
}

// The program: its button and tray entry open one window; without a backend it says so.
}  // namespace
}  // namespace salvadex
