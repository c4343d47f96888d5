// A start pressed while a stopped run has not reported yet: what the stopped run still writes,
// what the user changes meanwhile, and closing before the report. Runs are held (no worker
// thread), so each report arrives exactly when the test sends it.
#include <filesystem>
#include <memory>
#include <string>

#include <QTest>
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::HeldRuns;
using test::TempDir;
using test::wait_until;

constexpr const char* kStopped = "Backup fermato dall'utente";

class DeferredStart : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(data_ / "src" / "a.txt", "alpha");
        fs::create_directories(old_folder_);
        Json record = {{"source_folder", (data_ / "src").string()},
                       {"destination_folder", (data_ / "dst").string()},
                       {"current_backup_folder", old_folder_.string()},
                       {"is_first_backup", false}};
        h_ = std::make_unique<AppHarness>(record, system_now, held_.starter());
        held_.hold();
        // A triggered run, stopped by the user, and a start pressed before its report.
        h_->app().set_main_button(QString::fromUtf8(captions::stop), true);
        h_->app().run_immediate_backup();
        h_->app().window().main_btn->click();
        h_->app().window().main_btn->click();
        ASSERT_TRUE(h_->app().start_pending());
    }
    void TearDown() override {
        held_.end_all(h_->app());
        h_.reset();
    }
    SalvadexApp& app() { return h_->app(); }

    TempDir data_;
    fs::path old_folder_ = data_ / "dst" / "backup_20240101_101010";
    HeldRuns held_;
    std::unique_ptr<AppHarness> h_;
};

// The stopped run records its backup folder after its pass, before it reports; the start's own
// record (a new folder is due) must be what stays.
TEST_F(DeferredStart, WhatTheStoppedRunRecordsLastDoesNotOutliveTheStart) {
    EXPECT_FALSE(app().state().backup_running) << "the stopped run would carry on copying";
    app().state().set_is_first_backup(false);
    app().config().set("current_backup_folder", old_folder_.string());
    app().config().set("is_first_backup", false);
    app().config().save_config();
    held_.report(0, false, kStopped);
    ASSERT_TRUE(wait_until([&] { return held_.started() == 2; }));

    EXPECT_TRUE(app().state().backup_running);
    EXPECT_TRUE(app().state().is_first_backup());
    const Json file = h_->stored();
    EXPECT_EQ(file["current_backup_folder"], nullptr);
    EXPECT_EQ(file["is_first_backup"], true);
    EXPECT_EQ(file["force_new_backup_folder"], true);
    EXPECT_EQ(file["backup_running"], true);
    EXPECT_EQ(held_.source(1), (data_ / "src").string());
    EXPECT_TRUE(fs::exists(old_folder_)) << "the stop keeps the backup folder";
    EXPECT_TRUE(h_->dialogs().calls.empty());
}

// The fields are read again when the start is carried out: an emptied field gets the warning
// then, and the window is left idle.
TEST_F(DeferredStart, FieldEmptiedWhileTheStartWaitsGetsTheWarningAtTheReport) {
    app().window().dest_entry->setText("");
    held_.report(0, false, kStopped);
    ASSERT_TRUE(wait_until([&] { return !app().worker_active(); }));

    ASSERT_EQ(h_->dialogs().calls.size(), 1u);
    EXPECT_EQ(h_->dialogs().calls[0].kind, "warning");
    EXPECT_EQ(h_->dialogs().calls[0].text, "Configura prima le cartelle sorgente e destinazione");
    EXPECT_EQ(held_.started(), 1u);
    EXPECT_FALSE(app().start_pending());
    EXPECT_EQ(app().window().main_btn->text(), QString::fromUtf8(captions::start));
    EXPECT_TRUE(app().window().main_btn->isEnabled());
    EXPECT_EQ(app().status_text(), "Backup fermato - Cartella mantenuta");
    const Json file = h_->stored();
    EXPECT_EQ(file["backup_running"], false);
    EXPECT_EQ(file["force_new_backup_folder"], false);
    EXPECT_EQ(file["current_backup_folder"], old_folder_.string());
}

// Closing before the report stores the stopped state, as after any stop; the report that comes
// later finds the window gone and starts nothing.
TEST_F(DeferredStart, ClosingWhileTheStartWaitsStoresTheStoppedStateAndStartsNothing) {
    app().on_closing();
    const Json file = h_->stored();
    EXPECT_EQ(file["backup_running"], false);
    EXPECT_EQ(file["backup_scheduled"], false);
    EXPECT_EQ(file["backup_interrupted_by_restart"], false);
    EXPECT_EQ(file["force_new_backup_folder"], false);

    held_.report(0, false, kStopped);
    QTest::qWait(50);
    EXPECT_EQ(held_.started(), 1u);
    EXPECT_EQ(h_->stored(), file);
}

}  // namespace
}  // namespace salvadex
