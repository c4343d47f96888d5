// A folder changed in the window: the next run makes a new backup folder, and the backup of the
// old source keeps every file it had.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "settings/backup_origin.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::TempDir;
using test::wait_until;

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

TEST(FolderChange, TheNextRunMakesANewFolderAndTheOldOneKeepsItsFiles) {
    TempDir data;
    test::write_file(data / "first" / "a.txt", "first source");
    test::write_file(data / "second" / "b.txt", "second source");
    AppHarness h;
    h->window().source_entry->setText(QString::fromStdString((data / "first").string()));
    h->window().dest_entry->setText(QString::fromStdString((data / "dst").string()));
    h->window().main_btn->click();
    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
    ASSERT_EQ(backup_folders(data / "dst").size(), 1u);
    const fs::path first_backup = backup_folders(data / "dst")[0];
    ASSERT_TRUE(read_backup_origin(h->config()));

    // A second later, so that the new folder gets a name of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    h->window().source_entry->setText(QString::fromStdString((data / "second").string()));
    EXPECT_EQ(h.stored()["force_new_backup_folder"], true);
    EXPECT_FALSE(h.stored().contains(kBackupOriginKey)) << "the mirror must leave the old backup alone";

    run_to_end(h);  // as the countdown starts it

    const std::vector<fs::path> folders = backup_folders(data / "dst");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], first_backup);
    EXPECT_EQ(test::read_file(first_backup / "a.txt"), "first source");
    EXPECT_FALSE(fs::exists(first_backup / "b.txt"));
    EXPECT_EQ(test::read_file(folders[1] / "b.txt"), "second source");
    EXPECT_FALSE(fs::exists(folders[1] / "a.txt"));
    EXPECT_EQ(h.stored()["current_backup_folder"], folders[1].string());
}

TEST(FolderChange, ADestinationChosenAgainIsTakenAsItIsNow) {
    TempDir data;
    test::write_file(data / "src" / "a.txt", "x");
    AppHarness h;
    const QString dest = QString::fromStdString((data / "dst").string());
    h->window().source_entry->setText(QString::fromStdString((data / "src").string()));
    h->window().dest_entry->setText(dest);
    h->window().main_btn->click();
    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }));
    ASSERT_TRUE(h.stored().contains(kBackupOriginKey));

    h.dialogs().folder_answers.push_back(dest);  // the same folder again
    h->folder_fields().browse_destination();

    EXPECT_FALSE(h.stored().contains(kBackupOriginKey));
    EXPECT_EQ(h.stored()["force_new_backup_folder"], true);
}

}  // namespace
}  // namespace salvadex
