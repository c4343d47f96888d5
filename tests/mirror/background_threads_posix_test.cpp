// The live mirror's threads, the watcher (whose handler makes the copies) and the delay timer
// (the deletions), run at a backup's low priority; the thread that starts them keeps its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <utility>

#include "mirror/change_notifier.h"
#include "mirror/delay_timer.h"
#include "support/test_platform.h"
#include "support/thread_priority_posix.h"

namespace salvadex::test {
namespace {

using namespace std::chrono_literals;

// Each test notes its own thread's priority, has the mirror's thread report through a promise the
// priority it runs at, and compares that with background_priority. The 30 s bound on the wait
// turns a callback that never runs into a failure instead of a hang. Reading the caller's priority
// again at the end shows that the lowering did not reach it.
TEST(MirrorThreadPriority, DelayedTasksRunLowered) {
    const ThreadPriority mine = this_thread_priority();
    // Declared before the timer, so destroyed after it: the task holds a reference to this
    // promise.
    std::promise<ThreadPriority> seen;
    DelayTimer timer;
    timer.post(0, [&] { seen.set_value(this_thread_priority()); });
    std::future<ThreadPriority> result = seen.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), background_priority);
    EXPECT_EQ(this_thread_priority(), mine);
}

TEST(MirrorThreadPriority, TheWatchersHandlerRunsLowered) {
    const std::filesystem::path root = make_temp_folder("salvadex-prio");
    const ThreadPriority mine = this_thread_priority();
    // A promise can't be copied; behind a shared pointer the handler can be, and the promise lives
    // as long as any copy of it.
    auto seen = std::make_shared<std::promise<ThreadPriority>>();
    std::future<ThreadPriority> result = seen->get_future();
    {
        std::unique_ptr<ChangeNotifier> notifier = make_change_notifier();
        NotifierCallbacks callbacks;
        callbacks.on_event = [seen, told = false](const ChangeEvent&) mutable {
            // One new file may bring several events, and a second set_value would throw
            // std::future_error, so told lets only the first one answer.
            if (!std::exchange(told, true)) seen->set_value(this_thread_priority());
        };
        ASSERT_TRUE(notifier->start(root.string(), callbacks, {}));
        std::ofstream(root / "nuovo.txt") << "x";
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(result.get(), background_priority);
        notifier->stop();
    }
    EXPECT_EQ(this_thread_priority(), mine);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace salvadex::test
