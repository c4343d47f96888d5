// In the running program, the run's worker and the live mirror's watcher work at a backup's low
// priority while the window's thread keeps its own. Both threads are caught through the
// diagnostic log, which each writes on itself when it passes over a FIFO in the source.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "support/thread_priority_posix.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::TempDir;
using test::ThreadPriority;
using test::wait_until;
using namespace std::chrono_literals;

// A log line together with the thread that wrote it and that thread's priority at that moment.
struct LoggedOn {
    std::string line;
    pid_t tid;
    ThreadPriority priority;
};

// Filled from whichever thread logs and searched from the test's thread, so both methods take the
// mutex.
class Sightings {
public:
    void add(const std::string& line) {
        // The thread id and priority are those of the caller, so they have to be read here, inside
        // the log call; read later from the test, they would describe the window's thread.
        const LoggedOn seen{line, ::gettid(), test::this_thread_priority()};
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
    }
    // The first line logged about `name` passed over.
    std::optional<LoggedOn> about(const std::string& name) {
        // Lines are kept in the order they arrived, so the first match is the earliest. It is
        // returned as a copy, which stays valid while other threads go on adding.
        std::lock_guard lock(mutex_);
        for (const LoggedOn& s : seen_)
            if (s.line.starts_with("Elemento speciale ignorato: ") && s.line.ends_with(name)) return s;
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::vector<LoggedOn> seen_;
};

TEST(BackgroundPriority, TheRunAndTheLiveMirrorWorkLoweredAndTheWindowDoesNot) {
    TempDir data;
    const fs::path source = data / "src";
    test::write_file(source / "a.txt", "a");
    // In place before the run starts, so that the run's own pass meets it.
    ASSERT_EQ(::mkfifo((source / "tubo_della_run").c_str(), 0644), 0);
    auto sightings = std::make_shared<Sightings>();
    AppHarness h(Json{{"source_folder", source.string()}, {"destination_folder", (data / "dst").string()}},
                 system_now, nullptr, [sightings](AppOptions& options) {
                     // The harness's own log function is copied into the lambda before options.log
                     // is replaced, so its lines are still collected there.
                     options.log = [sightings, log = options.log](const std::string& line) {
                         sightings->add(line);
                         log(line);
                     };
                 });
    const ThreadPriority window = test::this_thread_priority();
    // If the test itself started at background priority, a lowered thread could not be told from
    // an unchanged one.
    ASSERT_NE(window, test::background_priority);
    h->start_up();
    ASSERT_TRUE(wait_until([&] { return h->file_observer() && h->file_observer()->alive(); }, 5s));
    h->window().main_btn->click();
    ASSERT_TRUE(wait_until([&] { return !h->worker_active(); }, 15s));

    const std::optional<LoggedOn> run = sightings->about("tubo_della_run");
    ASSERT_TRUE(run) << "the run did not pass over the FIFO";
    EXPECT_NE(run->tid, ::gettid());
    EXPECT_EQ(run->priority, test::background_priority) << "the worker";

    // Made only after the run has ended, under another name, so that its line is not one the run
    // wrote.
    ASSERT_EQ(::mkfifo((source / "tubo_del_mirror").c_str(), 0644), 0);
    ASSERT_TRUE(wait_until([&] { return sightings->about("tubo_del_mirror").has_value(); }, 10s))
        << "the live mirror did not pass over the FIFO";
    const LoggedOn mirror = *sightings->about("tubo_del_mirror");
    EXPECT_NE(mirror.tid, ::gettid());
    EXPECT_NE(mirror.tid, run->tid);
    EXPECT_EQ(mirror.priority, test::background_priority) << "the watcher";

    // start_up and the click ran on this thread, so a priority lowered on the caller instead of
    // the new thread would show here.
    EXPECT_EQ(test::this_thread_priority(), window) << "the window's thread";
}

}  // namespace
}  // namespace salvadex
