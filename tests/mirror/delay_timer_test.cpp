// The delay timer: tasks in order of due time on one thread, bursts that cost no threads, and a
// destruction that never hangs on what still waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mirror/delay_timer.h"
#include "support/test_platform.h"

namespace salvadex::test {
namespace {

using namespace std::chrono_literals;

// Counts finished tasks and lets the test wait for a number of them.
class Done {
public:
    void one() {
        std::lock_guard l(m_);
        ++n_;
        cv_.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 30s, [&] { return n_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    size_t n_ = 0;
};

TEST(DelayTimer, RunsTasksInOrderOfDueTimeAndEqualTimesInOrderOfPosting) {
    DelayTimer timer;
    std::mutex m;
    std::vector<std::string> order;
    Done done;
    const auto task = [&](std::string name) {
        return [&, name] {
            {
                std::lock_guard l(m);
                order.push_back(name);
            }
            done.one();
        };
    };
    timer.post(0.15, task("late"));
    timer.post(0.05, task("first"));
    timer.post(0.10, task("middle"));
    timer.post(0.05, task("second"));
    ASSERT_TRUE(done.wait_for(4));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "middle", "late"}));
}

TEST(DelayTimer, ATaskDueSoonerThanTheOneWaitedForRunsFirst) {
    DelayTimer timer;
    Done done;
    std::atomic<bool> soon_ran{false};
    timer.post(30, [&] { done.one(); });  // the thread now waits for this one
    timer.post(0.01, [&] {
        soon_ran = true;
        done.one();
    });
    ASSERT_TRUE(done.wait_for(1));
    EXPECT_TRUE(soon_ran);
    EXPECT_EQ(timer.pending(), 1u);
}

TEST(DelayTimer, ABurstOfTenThousandTasksRunsOnTheTimersOneThread) {
    DelayTimer timer;
    const size_t threads_before = thread_count();
    std::mutex m;
    std::set<std::thread::id> ran_on;
    Done done;
    constexpr size_t kTasks = 10'000;
    for (size_t i = 0; i < kTasks; ++i)
        timer.post(0.001 * double(i % 10), [&] {
            {
                std::lock_guard l(m);
                ran_on.insert(std::this_thread::get_id());
            }
            done.one();
        });
    EXPECT_EQ(thread_count(), threads_before);
    ASSERT_TRUE(done.wait_for(kTasks));
    EXPECT_EQ(ran_on.size(), 1u);
    EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(thread_count(), threads_before);
}

TEST(DelayTimer, ATaskThatThrowsLeavesTheThreadRunning) {
    DelayTimer timer;
    Done done;
    timer.post(0, [] { throw std::runtime_error("failed task"); });
    timer.post(0, [&] { done.one(); });
    EXPECT_TRUE(done.wait_for(1));
}

// Tasks still waiting are dropped; what they hold is released; the destruction returns at once.
TEST(DelayTimer, DestructionDropsWaitingTasksWithoutWaitingForThem) {
    auto timer = std::make_unique<DelayTimer>();
    std::atomic<bool> ran{false};
    const auto held = std::make_shared<int>(0);
    timer->post(3600, [&ran, held] { ran = true; });
    const std::weak_ptr<int> watch = held;
    auto destroyed = std::async(std::launch::async, [&] { timer.reset(); });
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(ran);
    EXPECT_EQ(watch.use_count(), 1);  // only the test's own pointer is left
}

TEST(DelayTimer, ATaskMayDestroyItsOwnTimer) {
    auto timer = std::make_unique<DelayTimer>();
    Done done;
    std::promise<void> posted;
    timer->post(0, [&, posted_done = posted.get_future().share()] {
        posted_done.wait();  // the test's call of post has returned
        timer.reset();
        done.one();
    });
    posted.set_value();
    EXPECT_TRUE(done.wait_for(1));
}

}  // namespace
}  // namespace salvadex::test
