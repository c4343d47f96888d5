// The notifier on the real kernel: changes made in a temporary tree come back as change events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/folder_identity_posix.h"
#include "engine/unique_fd.h"
#include "mirror/inotify_notifier.h"

namespace salvadex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ChangeEvent::Kind;

class Collector {
public:
    NotifierCallbacks callbacks() {
        return {[this](const ChangeEvent& e) { add([&] { events_.push_back(e); }); },
                [this](const std::string& line) { add([&] { logs_.push_back(line); }); },
                [this] { add([&] { ++lost_; }); }};
    }
    // Waits until `done` holds over what has been collected; false after the timeout.
    bool wait_for(const std::function<bool(const std::vector<ChangeEvent>&)>& done, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return done(events_); });
    }
    bool wait_for_event(const ChangeEvent& e) {
        return wait_for([&](const auto& events) { return std::find(events.begin(), events.end(), e) != events.end(); });
    }
    std::vector<ChangeEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> logs() {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    int lost() {
        std::lock_guard lock(mutex_);
        return lost_;
    }

private:
    void add(const std::function<void()>& f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ChangeEvent> events_;
    std::vector<std::string> logs_;
    int lost_ = 0;
};

void write_file(const std::string& path, const std::string& content = "x") {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// The count of watched folders is published after each read is handled, a moment after its events.
bool watches_become(const InotifyNotifier& notifier, std::size_t n) {
    for (int i = 0; i < 500 && notifier.watched_folders() != n; ++i) std::this_thread::sleep_for(10ms);
    return notifier.watched_folders() == n;
}

FolderId id_of_path(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return id_of(st);
}

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "salvadex-notifier-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        base_ = tmpl;
        root_ = base_ + "/src";
        outside_ = base_ + "/outside";
        fs::create_directories(root_);
        fs::create_directories(outside_);
    }
    void TearDown() override {
        notifier_.stop();
        // rm copes with paths longer than the system's limit.
        EXPECT_EQ(std::system(("rm -rf '" + base_ + "'").c_str()), 0);
    }
    void start(std::vector<FolderId> skip = {}) {
        ASSERT_TRUE(notifier_.start(root_, collector_.callbacks(), std::move(skip))) << std::strerror(errno);
        ASSERT_TRUE(notifier_.wait_until_watching(10s));
    }
    std::string in_root(const std::string& rel) const { return root_ + "/" + rel; }
    ChangeEvent event(Kind kind, bool folder, const std::string& rel, const std::string& dest = {}) const {
        return ChangeEvent{kind, folder, in_root(rel), dest.empty() ? std::string() : in_root(dest)};
    }

    std::string base_, root_, outside_;
    Collector collector_;
    InotifyNotifier notifier_;
};

TEST_F(NotifierTest, CreateWriteMoveDelete) {
    fs::create_directories(in_root("d"));
    start();
    write_file(in_root("a.txt"));
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::created, false, "a.txt")));
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::modified, false, "a.txt")));
    ASSERT_EQ(::chmod(in_root("a.txt").c_str(), 0600), 0);
    ASSERT_EQ(::rename(in_root("a.txt").c_str(), in_root("d/b.txt").c_str()), 0);
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::moved, false, "a.txt", "d/b.txt")));
    ASSERT_EQ(::unlink(in_root("d/b.txt").c_str()), 0);
    ASSERT_EQ(::rmdir(in_root("d").c_str()), 0);
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::deleted, true, "d")));

    const std::vector<ChangeEvent> expected = {
        event(Kind::created, false, "a.txt"),
        event(Kind::modified, false, "a.txt"),             // closed after writing
        event(Kind::modified, false, "a.txt"),             // mode changed
        event(Kind::moved, false, "a.txt", "d/b.txt"),
        event(Kind::deleted, false, "d/b.txt"),
        event(Kind::deleted, true, "d"),
    };
    EXPECT_EQ(collector_.events(), expected);
    EXPECT_TRUE(collector_.logs().empty());
    EXPECT_TRUE(notifier_.alive());
}

TEST_F(NotifierTest, FolderCreatedAndFilledAtOnceReportsEveryFile) {
    start();
    std::set<std::string> files;
    ASSERT_EQ(::mkdir(in_root("new").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(in_root("new/sub").c_str(), 0755), 0);
    for (int i = 0; i < 200; ++i) {
        const std::string rel = (i % 2 ? "new/f" : "new/sub/f") + std::to_string(i);
        write_file(in_root(rel));
        files.insert(in_root(rel));
    }
    const bool all = collector_.wait_for([&](const auto& events) {
        std::set<std::string> seen;
        for (const ChangeEvent& e : events)
            if (e.kind == Kind::created && !e.is_folder) seen.insert(e.path);
        return std::includes(seen.begin(), seen.end(), files.begin(), files.end());
    });
    EXPECT_TRUE(all) << "some files of the new folder were never reported";
    // The new folders are watched: a later change inside them is reported as well.
    write_file(in_root("new/sub/later"));
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::created, false, "new/sub/later")));
    EXPECT_TRUE(watches_become(notifier_, 3));
}

TEST_F(NotifierTest, FolderMovedWithinTheTreeReportsBelowItsNewName) {
    fs::create_directories(in_root("a/s/t"));
    start();
    ASSERT_EQ(::rename(in_root("a").c_str(), in_root("b").c_str()), 0);
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::moved, true, "a", "b")));
    write_file(in_root("b/s/t/n"));
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::created, false, "b/s/t/n")));
    EXPECT_TRUE(watches_become(notifier_, 4));
}

TEST_F(NotifierTest, MovesOutOfAndIntoTheTree) {
    fs::create_directories(in_root("gone/s"));
    write_file(in_root("f"));
    fs::create_directories(outside_ + "/coming/s");
    write_file(outside_ + "/coming/a");
    write_file(outside_ + "/coming/s/b");
    start();

    ASSERT_EQ(::rename(in_root("f").c_str(), (outside_ + "/f").c_str()), 0);
    ASSERT_EQ(::rename(in_root("gone").c_str(), (outside_ + "/gone").c_str()), 0);
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::deleted, false, "f")));
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::deleted, true, "gone")));
    ASSERT_EQ(::rename((outside_ + "/coming").c_str(), in_root("coming").c_str()), 0);
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::created, false, "coming/s/b")));

    // What happens in the folder moved out is no longer ours; the one moved in is watched.
    write_file(outside_ + "/gone/s/x");
    write_file(in_root("coming/s/y"));
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::created, false, "coming/s/y")));
    const std::vector<ChangeEvent> expected = {
        event(Kind::deleted, false, "f"),
        event(Kind::deleted, true, "gone"),
        event(Kind::created, true, "coming"),
        event(Kind::created, false, "coming/a"),
        event(Kind::created, true, "coming/s"),
        event(Kind::created, false, "coming/s/b"),
        event(Kind::created, false, "coming/s/y"),
        event(Kind::modified, false, "coming/s/y"),
    };
    EXPECT_TRUE(collector_.wait_for_event(expected.back()));
    auto events = collector_.events();
    // The listing order of a folder is the file system's own.
    std::sort(events.begin() + 3, events.begin() + 5, [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(collector_.logs().empty());
    EXPECT_TRUE(watches_become(notifier_, 3));
}

TEST_F(NotifierTest, SkippedFolderIsNeitherWatchedNorReported) {
    fs::create_directories(in_root("dest/backup_1"));
    start({id_of_path(in_root("dest"))});
    write_file(in_root("dest/backup_1/copy"));
    ASSERT_EQ(::mkdir(in_root("dest/backup_2").c_str(), 0755), 0);
    write_file(in_root("marker"));
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::modified, false, "marker")));
    const std::vector<ChangeEvent> expected = {event(Kind::created, false, "marker"),
                                               event(Kind::modified, false, "marker")};
    EXPECT_EQ(collector_.events(), expected);
    EXPECT_TRUE(watches_become(notifier_, 1));
}

TEST_F(NotifierTest, StopEndsTheThreadPromptlyAndTwice) {
    start();
    EXPECT_TRUE(notifier_.alive());
    const auto begin = std::chrono::steady_clock::now();
    notifier_.stop();
    // A thread asleep in poll() is woken at once; this bound only catches a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_FALSE(notifier_.alive());
    notifier_.stop();
    EXPECT_FALSE(notifier_.alive());
    // Stopped means stopped: nothing more is reported.
    write_file(in_root("after"));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(collector_.events().empty());
}

TEST_F(NotifierTest, StopWithinLeavesABusyHandlerToFinishOnItsOwn) {
    // Closing the program must not wait for a long copy: the handler is still busy with an event.
    std::promise<void> entered, release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> signalled{false};
    NotifierCallbacks busy;
    busy.on_event = [&](const ChangeEvent&) {
        if (!signalled.exchange(true)) entered.set_value();
        go.wait();
    };
    InotifyNotifier notifier;
    ASSERT_TRUE(notifier.start(root_, busy, {}));
    ASSERT_TRUE(notifier.wait_until_watching(10s));
    write_file(in_root("big.bin"));
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    EXPECT_FALSE(notifier.stop_within(20ms));  // returns, the handler still runs
    release.set_value();
    for (int i = 0; i < 1000 && notifier.alive(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(notifier.alive());

    // Idle, it ends well within the limit.
    start();
    EXPECT_TRUE(notifier_.stop_within(2s));
    EXPECT_FALSE(notifier_.alive());
}

TEST_F(NotifierTest, RootThatCannotBeWatchedFailsTheStart) {
    InotifyNotifier notifier;
    errno = 0;
    EXPECT_FALSE(notifier.start(base_ + "/missing", collector_.callbacks(), {}));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(notifier.alive());
}

TEST_F(NotifierTest, RootDeletedEndsWatching) {
    start();
    fs::remove_all(root_);
    for (int i = 0; i < 500 && notifier_.alive(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(notifier_.alive());
    EXPECT_EQ(collector_.logs(), std::vector<std::string>{
                                     "La cartella osservata è stata spostata o eliminata: l'osservazione delle "
                                     "modifiche si ferma"});
    EXPECT_EQ(collector_.lost(), 1);
}

// Folders whose path is longer than the system's limit are watched all the same.
TEST_F(NotifierTest, FoldersBeyondThePathLimitAreWatched) {
    start();
    const std::string name(200, 'n');
    std::string rel;
    UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; depth < 25; ++depth) {
        ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0);
        dir.reset(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir);
        rel += (rel.empty() ? "" : "/") + name;
    }
    ASSERT_GT(in_root(rel).size(), static_cast<std::size_t>(PATH_MAX));
    const int fd = ::openat(dir.get(), "deep", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::created, false, rel + "/deep")));
    EXPECT_TRUE(watches_become(notifier_, 26));
}

// The watch limit cannot be lowered for one process: a stand-in for inotify_add_watch fails as
// the kernel does once the allowance is used up.
std::atomic<int> g_watches_allowed{0};
int add_watch_up_to_limit(int fd, const char* path, std::uint32_t mask) {
    if (g_watches_allowed.fetch_sub(1) <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
}

TEST_F(NotifierTest, WatchLimitIsLoggedOnceAndWatchingGoesOn) {
    fs::create_directories(in_root("a"));
    fs::create_directories(in_root("b/c"));
    fs::create_directories(in_root("b/d"));
    g_watches_allowed = 2;  // the root and one folder; the listing order decides which
    InotifyNotifier notifier(add_watch_up_to_limit);
    ASSERT_TRUE(notifier.start(root_, collector_.callbacks(), {}));
    ASSERT_TRUE(notifier.wait_until_watching(10s));
    EXPECT_EQ(notifier.watched_folders(), 2u);
    EXPECT_EQ(collector_.logs(),
              std::vector<std::string>{"Limite di osservazione raggiunto (fs.inotify.max_user_watches): 3 cartelle "
                                       "non sono osservate; le loro modifiche arriveranno con il prossimo backup"});
    EXPECT_EQ(collector_.lost(), 1);
    // Watching goes on for the root and the folder it could watch.
    write_file(in_root("top"));
    EXPECT_TRUE(collector_.wait_for_event(event(Kind::modified, false, "top")));
    notifier.stop();
}

// A loss of changes is told in its turn, after the events read before it: the re-read it asks
// for must not run before them, or one of them, handled afterwards, could undo its work. Here a
// folder arrives with folders inside while no watch is left: its items are reported from its
// listing, and the folders left unwatched are told as lost changes in the same read.
TEST_F(NotifierTest, ALossIsToldAfterTheEventsReadBeforeIt) {
    for (const char* rel : {"pack/a/f1", "pack/a/f2", "pack/b/f3"}) {
        fs::create_directories(fs::path(outside_ + "/" + rel).parent_path());
        write_file(outside_ + "/" + rel);
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;  // the paths of the events below the root, and "lost"
    const auto note = [&](const std::string& entry) {
        {
            std::lock_guard lock(mutex);
            order.push_back(entry);
        }
        changed.notify_all();
    };
    NotifierCallbacks callbacks;
    callbacks.on_event = [&](const ChangeEvent& e) { note(e.path.substr(root_.size() + 1)); };
    callbacks.on_changes_lost = [&] { note("lost"); };
    g_watches_allowed = 1;  // the root's own watch
    InotifyNotifier notifier(add_watch_up_to_limit);
    ASSERT_TRUE(notifier.start(root_, std::move(callbacks), {}));
    ASSERT_TRUE(notifier.wait_until_watching(10s));

    fs::rename(outside_ + "/pack", in_root("pack"));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return order.size() >= 7; })) << order.size();
    EXPECT_EQ(order.back(), "lost") << "told before the events read with it";
    // The items themselves come in the order of the listings.
    std::vector<std::string> items = order;
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"lost", "pack", "pack/a", "pack/a/f1", "pack/a/f2", "pack/b",
                                               "pack/b/f3"}));
    lock.unlock();
    notifier.stop();
}

}  // namespace
}  // namespace salvadex::test
