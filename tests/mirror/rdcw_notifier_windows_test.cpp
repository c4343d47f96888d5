// The ReadDirectoryChangesW notifier against a real folder, through the ChangeNotifier interface
// the watcher uses: files and folders made, written, renamed and deleted come out as the change
// events the Linux notifier gives; the destination inside the source is never reported; an
// overflow of the system's buffer is logged, reported as lost changes, and watching goes on.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/folder_identity.h"
#include "mirror/change_notifier.h"
#include "mirror/rdcw_notifier_windows.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace salvadex {

void PrintTo(const ChangeEvent& e, std::ostream* os) {
    static const char* const kinds[] = {"modified", "created", "moved", "deleted"};
    *os << kinds[static_cast<int>(e.kind)] << (e.is_folder ? " folder " : " ") << e.path
        << (e.dest_path.empty() ? "" : " -> " + e.dest_path);
}

namespace test {
namespace {

namespace fs = std::filesystem;
using Kind = ChangeEvent::Kind;
using namespace std::chrono_literals;

const std::string kOverflowLine =
    "Troppe modifiche insieme: la coda degli eventi \xc3\xa8 traboccata, la cartella viene riletta";

void write(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

class RdcwNotifierTest : public ::testing::Test {
protected:
    RdcwNotifierTest() : root_(make_temp_folder("salvadex-rdcw")), r_(path_to_utf8(root_)) {}
    ~RdcwNotifierTest() override {
        if (notifier_) notifier_->stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Starts watching the root with `notifier` (the platform's own by default), skipping `skip`.
    void watch(std::unique_ptr<ChangeNotifier> notifier = make_change_notifier(), std::vector<FolderId> skip = {}) {
        notifier_ = std::move(notifier);
        NotifierCallbacks callbacks;
        callbacks.on_event = [this](const ChangeEvent& e) {
            std::lock_guard l(m_);
            events_.push_back(e);
            arrived_.notify_all();
        };
        callbacks.log = [this](const std::string& line) {
            std::lock_guard l(m_);
            logs_.push_back(line);
            arrived_.notify_all();
        };
        callbacks.on_changes_lost = [this] {
            std::lock_guard l(m_);
            ++lost_;
            arrived_.notify_all();
        };
        ASSERT_TRUE(notifier_->start(r_, std::move(callbacks), std::move(skip)));
        ASSERT_TRUE(notifier_->alive());
        std::this_thread::sleep_for(200ms);  // the tree is learnt on the watcher thread
    }

    std::string at(const std::string& rel) const { return r_ + "\\" + rel; }

    // Waits up to 5 s for `wanted`, or where wine is known to report otherwise, for `under_wine`.
    // Which of the two came; nullopt when neither did.
    std::optional<ChangeEvent> wait_for(const ChangeEvent& wanted,
                                        const std::optional<ChangeEvent>& under_wine = std::nullopt) {
        std::unique_lock l(m_);
        std::optional<ChangeEvent> seen;
        arrived_.wait_for(l, 5s, [&] {
            for (const ChangeEvent& e : events_) {
                if (e == wanted || (under_wine && e == *under_wine)) seen = e;
            }
            return seen.has_value();
        });
        return seen;
    }
    bool expect_event(const ChangeEvent& wanted) {
        const bool seen = wait_for(wanted).has_value();
        EXPECT_TRUE(seen) << ::testing::PrintToString(wanted) << " not reported; reported: " << reported();
        return seen;
    }
    std::string reported() {
        std::lock_guard l(m_);
        std::string out;
        for (const ChangeEvent& e : events_) out += "\n  " + ::testing::PrintToString(e);
        return out;
    }
    std::vector<ChangeEvent> events() {
        std::lock_guard l(m_);
        return events_;
    }

    fs::path root_;
    std::string r_;
    std::unique_ptr<ChangeNotifier> notifier_;
    std::mutex m_;
    std::condition_variable arrived_;
    std::vector<ChangeEvent> events_;
    std::vector<std::string> logs_;
    int lost_ = 0;
};

TEST_F(RdcwNotifierTest, FilesMadeWrittenRenamedAndDeleted) {
    fs::create_directories(root_ / "altra");
    watch();

    write(root_ / "a.txt", "uno");
    expect_event({Kind::created, false, at("a.txt"), {}});
    std::this_thread::sleep_for(1100ms);  // a write a while later is a change of its own
    write(root_ / "a.txt", "uno e due");
    expect_event({Kind::modified, false, at("a.txt"), {}});

    fs::rename(root_ / "a.txt", root_ / "b.txt");
    expect_event({Kind::moved, false, at("a.txt"), at("b.txt")});
    fs::rename(root_ / "b.txt", root_ / "altra" / "b.txt");
    expect_event({Kind::moved, false, at("b.txt"), at("altra\\b.txt")});

    fs::remove(root_ / "altra" / "b.txt");
    expect_event({Kind::deleted, false, at("altra\\b.txt"), {}});
}

TEST_F(RdcwNotifierTest, FoldersMadeWithContentRenamedAndDeleted) {
    fs::create_directories(root_ / "vecchia");
    watch();

    // A folder and its content made at once: each is reported as made, the folder first.
    fs::create_directories(root_ / "nuova" / "sotto");
    write(root_ / "nuova" / "dentro.txt", "contenuto");
    write(root_ / "nuova" / "sotto" / "giu.txt", "contenuto");
    ASSERT_TRUE(expect_event({Kind::created, true, at("nuova"), {}}));
    expect_event({Kind::created, false, at("nuova\\dentro.txt"), {}});
    expect_event({Kind::created, false, at("nuova\\sotto\\giu.txt"), {}});
    const std::vector<ChangeEvent> seen = events();
    const auto index_of = [&](const std::string& path) {
        return std::find_if(seen.begin(), seen.end(), [&](const ChangeEvent& e) { return e.path == path; }) -
               seen.begin();
    };
    EXPECT_LT(index_of(at("nuova")), index_of(at("nuova\\dentro.txt")));

    fs::rename(root_ / "nuova", root_ / u8"citt\u00e0");
    expect_event({Kind::moved, true, at("nuova"), at("citt\xc3\xa0")});
    fs::remove(root_ / u8"citt\u00e0" / "dentro.txt");
    const ChangeEvent deleted{Kind::deleted, false, at("citt\xc3\xa0\\dentro.txt"), {}};
    const ChangeEvent stale{Kind::deleted, false, at("nuova\\dentro.txt"), {}};
    const std::optional<ChangeEvent> came = wait_for(deleted, under_wine() ? std::optional(stale) : std::nullopt);
    ASSERT_TRUE(came) << reported();
    if (*came == stale) {
        std::printf("[   NOTE   ] wine names an item inside a renamed folder by the folder's old name\n");
    }

    // Known from the start, deleted: reported as a folder although the record does not say so.
    fs::remove(root_ / "vecchia");
    expect_event({Kind::deleted, true, at("vecchia"), {}});
}

TEST_F(RdcwNotifierTest, TheSkippedDestinationIsNeverReported) {
    fs::create_directories(root_ / "dest");
    const UniqueFolder dest = open_named_folder(path_to_utf8(root_ / "dest"));
    ASSERT_TRUE(dest);
    const std::optional<FolderId> id = id_of_folder(dest.get());
    ASSERT_TRUE(id);
    watch(make_change_notifier(), {*id});

    fs::create_directory(root_ / "dest" / "backup_1");
    write(root_ / "dest" / "backup_1" / "copia.txt", "copia");
    write(root_ / "fine.txt", "fine");
    expect_event({Kind::created, false, at("fine.txt"), {}});
    std::this_thread::sleep_for(1500ms);
    for (const ChangeEvent& e : events()) EXPECT_FALSE(e.path.starts_with(at("dest"))) << e.path;
}

// A buffer too small for the records of a few changes: the system drops them, the notifier logs
// the overflow, tells that changes were lost (the next run compares everything), reads the tree
// again and goes on watching.
TEST_F(RdcwNotifierTest, AnOverflowIsLoggedReportedAndWatchingGoesOn) {
    watch(std::make_unique<RdcwNotifier>(16));

    for (int i = 0; i < 20; ++i) write(root_ / ("un_file_dal_nome_lungo_" + std::to_string(i) + ".txt"), "x");
    {
        std::unique_lock l(m_);
        arrived_.wait_for(l, 5s, [&] { return lost_ > 0; });
        ASSERT_GT(lost_, 0) << "no overflow; reported: " << events_.size() << " events";
        EXPECT_NE(std::find(logs_.begin(), logs_.end(), kOverflowLine), logs_.end());
    }
    EXPECT_TRUE(notifier_->alive());
}

}  // namespace
}  // namespace test
}  // namespace salvadex
