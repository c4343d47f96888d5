// The notifier on the real kernel while its handler is slow: a burst of more changes than the
// kernel's queue holds must come through whole, without an overflow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirror/inotify_notifier.h"

namespace salvadex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long kernel_queue_limit() {
    long limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    return limit;
}

TEST(NotifierBacklog, BurstLargerThanTheKernelQueueWhileTheHandlerCopiesLosesNothing) {
    std::string tmpl = (fs::temp_directory_path() / "salvadex-backlog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    // One record per item (a link is made whole by its creation), a good deal past the limit.
    const long items = kernel_queue_limit() + kernel_queue_limit() / 4;

    std::mutex m;
    std::condition_variable cv;
    long created = 0;
    int lost = 0;
    std::vector<std::string> logs;
    std::atomic<bool> writing{true};
    NotifierCallbacks callbacks{
        [&](const ChangeEvent& e) {
            // While the burst lasts, each event costs what a small copy costs.
            if (writing) std::this_thread::sleep_for(200us);
            std::lock_guard lock(m);
            if (e.kind == ChangeEvent::Kind::created) ++created;
            cv.notify_all();
        },
        [&](const std::string& line) {
            std::lock_guard lock(m);
            logs.push_back(line);
        },
        [&] {
            std::lock_guard lock(m);
            ++lost;
            cv.notify_all();
        }};
    InotifyNotifier notifier;
    ASSERT_TRUE(notifier.start(root.string(), callbacks, {}));
    ASSERT_TRUE(notifier.wait_until_watching(10s));

    for (long i = 0; i < items; ++i)
        ASSERT_EQ(::symlink("target", (root / ("link_" + std::to_string(i))).c_str()), 0);
    writing = false;

    {
        std::unique_lock lock(m);
        cv.wait_for(lock, 30s, [&] { return created == items || lost > 0; });
        EXPECT_EQ(created, items);
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE(logs.empty()) << logs.front();
    }
    notifier.stop();
    fs::remove_all(root);
}

}  // namespace
}  // namespace salvadex::test
