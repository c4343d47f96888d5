// Posting onto the UI thread: order, delays, withdrawal, posts from other threads, failures in a
// posted call, and posts after the poster has closed.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include "ui/qt_ui_poster.h"
#include "app_test_support.h"

namespace salvadex {
namespace {

using test::wait_until;
using namespace std::chrono_literals;

// Posted in the reverse of their due times (60, 20, 0, 0 ms), so the expected order can't come
// from posting order alone; the two posts without delay must still keep theirs.
TEST(QtUiPoster, RunsImmediatePostsInOrderAndDelayedOnesByDueTime) {
    QtUiPoster poster;
    std::vector<std::string> ran;
    poster.post(60, [&] { ran.push_back("late"); });
    poster.post(20, [&] { ran.push_back("soon"); });
    poster.post(0, [&] { ran.push_back("a"); });
    poster.post(0, [&] { ran.push_back("b"); });
    EXPECT_TRUE(ran.empty()) << "a post never runs inside post()";
    ASSERT_TRUE(wait_until([&] { return ran.size() == 4; }, 2s));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "soon", "late"}));
}

TEST(QtUiPoster, DelayIsHonoured) {
    QtUiPoster poster;
    // Read before the post, so the measured span covers the whole 150 ms delay; the upper bound of
    // 1000 leaves room for a slow machine.
    const auto start = poster.monotonic_ms();
    std::int64_t ran_at = -1;
    poster.post(150, [&] { ran_at = poster.monotonic_ms(); });
    ASSERT_TRUE(wait_until([&] { return ran_at >= 0; }, 2s));
    EXPECT_GE(ran_at - start, 150);
    EXPECT_LT(ran_at - start, 1000);
}

TEST(QtUiPoster, WithdrawnPostsNeverRun) {
    QtUiPoster poster;
    int delayed = 0, immediate = 0, kept = 0;
    const auto h1 = poster.post(30, [&] { ++delayed; });
    const auto h2 = poster.post(0, [&] { ++immediate; });
    // Due at 60 ms, after the withdrawn post's 30: once this one has run, the other would have had
    // its turn.
    poster.post(60, [&] { ++kept; });
    // 0 can't stand for a pending post, because it is what a dropped post returns.
    EXPECT_NE(h1, 0u);
    EXPECT_NE(h1, h2);
    poster.withdraw(h1);
    poster.withdraw(h2);
    poster.withdraw(h2);  // twice is harmless
    // A handle that was not given out here must be ignored as well.
    poster.withdraw(12345);
    ASSERT_TRUE(wait_until([&] { return kept == 1; }, 2s));
    QTest::qWait(50);
    EXPECT_EQ(delayed, 0);
    EXPECT_EQ(immediate, 0);
}

TEST(QtUiPoster, WithdrawFromAnotherThreadAfterTheTimerStarted) {
    QtUiPoster poster;
    int ran = 0;
    const auto h = poster.post(80, [&] { ++ran; });
    QTest::qWait(10);  // the delay timer is running now
    // Joined at once, so the withdrawal is complete before this thread handles events again. The
    // following 150 ms wait then goes well past the 80 ms due time.
    std::thread([&] { poster.withdraw(h); }).join();
    QTest::qWait(150);
    EXPECT_EQ(ran, 0);
}

TEST(QtUiPoster, PostsFromWorkerThreadsRunOnTheUiThreadWithoutWaiting) {
    QtUiPoster poster;
    QThread* ui_thread = QThread::currentThread();
    std::atomic<int> ran_on_ui{0}, ran_elsewhere{0};
    constexpr int per_thread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                // The calls refer to locals of this test, which stay alive because the wait below
                // lasts until all 4 * 2000 = 8000 have run.
                poster.post(0, [&] { (QThread::currentThread() == ui_thread ? ran_on_ui : ran_elsewhere)++; });
            }
        });
    }
    // The UI thread is not processing events while the threads post: posting must not wait.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(wait_until([&] { return ran_on_ui == 4 * per_thread; }, 5s));
    EXPECT_EQ(ran_elsewhere, 0);
}

TEST(QtUiPoster, FailureInAPostedCallDoesNotStopLaterCalls) {
    QtUiPoster poster;
    bool later = false;
    // The exception has to be caught on the way to the event loop, or it would end the test before
    // the second post gets its turn.
    poster.post(0, [] { throw std::runtime_error("guasto"); });
    poster.post(0, [&] { later = true; });
    EXPECT_TRUE(wait_until([&] { return later; }, 2s));
}

TEST(QtUiPoster, PostsAfterCloseAreDroppedAlsoFromAThreadThatOutlivesThePoster) {
    int ran = 0;
    // Shared ownership lets the channel live on after the poster, so a thread holding it can still
    // call post() and get 0 instead of touching a destroyed object.
    std::shared_ptr<PostChannel> channel;
    {
        QtUiPoster poster;
        channel = poster.channel();
        // No events are handled inside this block, so both calls are still waiting when the poster
        // goes. The 100 ms wait at the end passes the later one's 50 ms.
        poster.post(0, [&] { ++ran; });
        poster.post(50, [&] { ++ran; });
    }  // destroyed with both posts pending
    EXPECT_TRUE(channel->closed());
    std::thread([&] { EXPECT_EQ(channel->post(0, [&] { ++ran; }), 0u); }).join();
    QTest::qWait(100);
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace salvadex
