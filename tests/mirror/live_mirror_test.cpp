// The live mirror end to end on the platform's own change notifier (inotify on Linux,
// ReadDirectoryChangesW on Windows): files created, changed, renamed within a folder and into
// another, and deleted in the source reach the current backup folder through FileChangeHandler
// and MirrorOperations, with the delay timer of the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "mirror/change_notifier.h"
#include "mirror/delay_timer.h"
#include "mirror/file_change_handler.h"
#include "mirror/journal_fixture.h"

namespace salvadex::test {
namespace {

class LiveMirror : public JournalFixture {
protected:
    void SetUp() override {
        handler_ = FileChangeHandler::create(ops, timer_);
        NotifierCallbacks callbacks;
        callbacks.on_event = [h = handler_](const ChangeEvent& e) { h->on_event(e); };
        callbacks.log = [this](const std::string& line) { note("log: " + line); };
        ASSERT_TRUE(notifier_->start(source, std::move(callbacks), {}));
    }
    void TearDown() override { notifier_->stop(); }

    // The copy below the backup folder holds `content`.
    bool copy_holds(const std::string& rel, const std::string& content) {
        return eventually([&] { return exists(in_backup(rel)) && read(in_backup(rel)) == content; });
    }
    bool copy_gone(const std::string& rel) {
        return eventually([&] { return !exists(in_backup(rel)); });
    }

    std::unique_ptr<ChangeNotifier> notifier_ = make_change_notifier();
    DelayTimer timer_;
    std::shared_ptr<FileChangeHandler> handler_;
};

TEST_F(LiveMirror, CreatedChangedRenamedAndDeletedFilesReachTheBackup) {
    write(src("nota.txt"), "prima");
    ASSERT_TRUE(copy_holds("nota.txt", "prima"));

    write(src("nota.txt"), "seconda versione");
    ASSERT_TRUE(copy_holds("nota.txt", "seconda versione"));
    // Each step below waits for the notifier to have caught up: a report of the old name that
    // came late would find the file gone and rightly log that.
    ASSERT_TRUE(settled());

    std::filesystem::rename(path(src("nota.txt")), path(src("appunti.txt")));
    ASSERT_TRUE(copy_holds("appunti.txt", "seconda versione"));
    EXPECT_TRUE(copy_gone("nota.txt"));

    std::filesystem::create_directory(path(src("cartella")));
    ASSERT_TRUE(eventually([&] { return std::filesystem::is_directory(path(in_backup("cartella"))); }));
    ASSERT_TRUE(settled());
    std::filesystem::rename(path(src("appunti.txt")), path(src("cartella/appunti.txt")));
    ASSERT_TRUE(copy_holds("cartella/appunti.txt", "seconda versione"));
    EXPECT_TRUE(copy_gone("appunti.txt"));
    ASSERT_TRUE(settled());

    std::filesystem::remove(path(src("cartella/appunti.txt")));
    EXPECT_TRUE(copy_gone("cartella/appunti.txt"));
    std::filesystem::remove(path(src("cartella")));
    EXPECT_TRUE(copy_gone("cartella"));  // half a second later, as a folder deletion waits

    // Nothing failed on the way, and each change showed in the status line (the last one is
    // posted just after its deletion, which the wait above may have seen first).
    const auto shown = [&](const std::string& line) {
        return eventually([&] {
            for (const std::string& entry : journal())
                if (entry == "status: " + line) return true;
            return false;
        });
    };
    EXPECT_TRUE(shown("File aggiornato: nota.txt"));
    EXPECT_TRUE(shown("File aggiornato: appunti.txt"));
    EXPECT_TRUE(shown("Cartella creata: cartella"));
    EXPECT_TRUE(shown("Cartella eliminata: cartella"));
    for (const std::string& entry : journal()) EXPECT_EQ(entry.rfind("log: ", 0), std::string::npos) << entry;
}

}  // namespace
}  // namespace salvadex::test
