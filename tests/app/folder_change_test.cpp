// The folder fields and what is recorded of the backups: a source changed gets a new backup
// folder at the next run and the old one keeps its files; typing in the fields (a path typed
// away and back) or choosing the source again changes nothing that guards the backups; only a
// destination chosen again is taken as the folder now at its path.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QTest>
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "engine/folder_identity.h"
#include "mirror/inotify_notifier.h"
#include "settings/backup_origin.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::TempDir;
using test::wait_until;
using namespace std::chrono_literals;

std::vector<fs::path> backup_folders(const fs::path& dest) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dest))
        if (e.path().filename().string().rfind("backup_", 0) == 0) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

void run_to_end(AppHarness& h) {
    h->run_immediate_backup();
    ASSERT_TRUE(h->worker_active());
    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
}

FolderId id_of(const fs::path& folder) {
    const UniqueFolder open = open_named_folder(folder.string());
    const std::optional<FolderId> id = open ? id_of_folder(open.get()) : std::nullopt;
    EXPECT_TRUE(id) << folder;
    return id.value_or(FolderId{});
}

// A field edited by hand: one character typed at the end and taken back, then the whole text
// typed anew over a different path.
void type_away_and_back(QLineEdit* field) {
    const QString text = field->text();
    field->setFocus();
    field->end(false);
    QTest::keyClick(field, 'x');
    QTest::keyClick(field, Qt::Key_Backspace);
    field->setText(text + "-altro");
    field->selectAll();
    QTest::keyClicks(field, text);
    ASSERT_EQ(field->text(), text);
}

// A source and a destination with one backup made from the main button.
class FolderChange : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(source / "a.txt", "first source");
        h->window().source_entry->setText(QString::fromStdString(source.string()));
        h->window().dest_entry->setText(QString::fromStdString(dest.string()));
        h->window().main_btn->click();
        ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
        ASSERT_EQ(backup_folders(dest).size(), 1u);
        first_backup = backup_folders(dest)[0];
        ASSERT_TRUE(read_backup_origin(h->config()));
        origin_before = h.stored()[kBackupOriginKey].dump();
        // A second later, so that a new folder gets a name of its own.
        std::this_thread::sleep_for(1100ms);
    }

    TempDir data;
    fs::path source = data / "src";
    fs::path dest = data / "dst";
    AppHarness h;
    fs::path first_backup;
    std::string origin_before;
};

TEST_F(FolderChange, AnotherSourceGetsANewFolderAndTheOldOneKeepsItsFiles) {
    test::write_file(data / "second" / "b.txt", "second source");
    h->window().source_entry->setText(QString::fromStdString((data / "second").string()));
    // Nothing is decided while the field is edited: the run compares it with the origin.
    EXPECT_EQ(h.stored()[kBackupOriginKey].dump(), origin_before);
    EXPECT_EQ(h.stored()["force_new_backup_folder"], false);

    run_to_end(h);  // as the countdown starts it

    const std::vector<fs::path> folders = backup_folders(dest);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], first_backup);
    EXPECT_EQ(test::read_file(first_backup / "a.txt"), "first source");
    EXPECT_FALSE(fs::exists(first_backup / "b.txt"));
    EXPECT_EQ(test::read_file(folders[1] / "b.txt"), "second source");
    EXPECT_FALSE(fs::exists(folders[1] / "a.txt"));
    EXPECT_EQ(h.stored()["current_backup_folder"], folders[1].string());
    EXPECT_EQ(read_backup_origin(h->config())->source.path, (data / "second").string());
}

// Paths typed away and back, in both fields, and the source chosen again: the record of the
// backup stays byte for byte, the next run brings the same folder up to date, and the live
// mirror goes on writing into it.
TEST_F(FolderChange, TypingAwayAndBackOrChoosingTheSourceAgainKeepsTheOriginAndTheMirror) {
    h->start_monitoring();
    const auto watching = [&] {
        auto* notifier = dynamic_cast<InotifyNotifier*>(h->file_observer());
        return notifier && notifier->alive() && notifier->wait_until_watching(0ms);
    };
    ASSERT_TRUE(wait_until(watching, 5s));
    const std::string record_before = h.stored().dump();

    type_away_and_back(h->window().dest_entry);
    type_away_and_back(h->window().source_entry);
    h.dialogs().folder_answers.push_back(QString::fromStdString(source.string()));
    h->folder_fields().browse_source();

    EXPECT_EQ(h.stored()[kBackupOriginKey].dump(), origin_before);
    EXPECT_EQ(h.stored().dump(), record_before) << "nothing else changes either";
    QTest::qWait(1100);  // a restart of the watcher would have come by now
    EXPECT_TRUE(watching());

    test::write_file(source / "new.txt", "typed while the mirror ran");
    EXPECT_TRUE(wait_until([&] { return fs::exists(first_backup / "new.txt"); }, 5s))
        << "the mirror stopped writing into the current backup folder";

    run_to_end(h);
    EXPECT_EQ(backup_folders(dest), std::vector<fs::path>{first_backup}) << "no new folder for the same folders";
    EXPECT_TRUE(h.dialogs().calls.size() == 1 && h.dialogs().calls[0].kind == "choose_folder");
}

// The user edits the fields, then unplugs the disk: the empty folder left at the destination's
// path (its mount point) is not the destination of the backups, and the next run writes nothing.
TEST_F(FolderChange, AfterTypingADestinationReplacedAtItsPathIsRefused) {
    type_away_and_back(h->window().dest_entry);
    type_away_and_back(h->window().source_entry);

    fs::rename(dest, data / "dst.unplugged");
    fs::create_directories(dest);
    h.dialogs().calls.clear();

    run_to_end(h);

    EXPECT_TRUE(fs::is_empty(dest)) << "a backup was written onto the folder left at the path";
    ASSERT_EQ(h.dialogs().calls.size(), 1u);
    EXPECT_EQ(h.dialogs().calls[0].kind, "error");
    EXPECT_TRUE(h.dialogs().calls[0].text.startsWith(
        QString::fromStdString("Errore durante il backup: la cartella di destinazione " + dest.string() +
                               " non è più quella dell'ultimo backup")))
        << h.dialogs().calls[0].text.toStdString();
    EXPECT_EQ(h.stored()[kBackupOriginKey].dump(), origin_before);
    EXPECT_EQ(h.stored()["current_backup_folder"], first_backup.string());
}

// The destination chosen again in the chooser is the folder now at its path: a run goes into
// it, and from then on that folder, not another one put in its place, is the destination.
TEST_F(FolderChange, ADestinationChosenAgainIsTakenAsItIsNow) {
    fs::rename(dest, data / "dst.old-disk");
    fs::create_directories(dest);
    const FolderId new_disk = id_of(dest);

    h.dialogs().folder_answers.push_back(QString::fromStdString(dest.string()));  // the same path again
    h->folder_fields().browse_destination();

    const std::optional<BackupOrigin> origin = read_backup_origin(h->config());
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->destination.device, new_disk.dev);
    EXPECT_EQ(origin->destination.inode, new_disk.ino);
    EXPECT_EQ(h.stored()[kBackupOriginKey]["source"].dump(),
              Json::parse(origin_before)["source"].dump()) << "the source stays as it was recorded";

    // Taken now, not at the next run: a folder put in its place before that run is refused too.
    fs::rename(dest, data / "dst.chosen");
    fs::create_directories(dest);
    h.dialogs().calls.clear();
    run_to_end(h);
    EXPECT_TRUE(fs::is_empty(dest));
    ASSERT_EQ(h.dialogs().calls.size(), 1u);
    EXPECT_NE(h.dialogs().calls[0].text.toStdString().find("non è più quella dell'ultimo backup"), std::string::npos)
        << h.dialogs().calls[0].text.toStdString();

    // The chosen folder back at its path: the run goes into it with a new backup folder (the old
    // one is on the other disk), which keeps its files.
    fs::remove(dest);
    fs::rename(data / "dst.chosen", dest);
    h.dialogs().calls.clear();
    run_to_end(h);
    EXPECT_TRUE(h.dialogs().calls.empty()) << h.dialogs().calls[0].text.toStdString();
    const std::vector<fs::path> folders = backup_folders(dest);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(test::read_file(folders[0] / "a.txt"), "first source");
    EXPECT_EQ(test::read_file(data / "dst.old-disk" / first_backup.filename() / "a.txt"), "first source");
}

}  // namespace
}  // namespace salvadex
