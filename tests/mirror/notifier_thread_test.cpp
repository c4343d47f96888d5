// The watcher thread's life on its own, with a stand-in platform whose thread waits on a queue
// the test fills: what the real notifiers cannot show without a handler stuck for good.
#include "mirror/notifier_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace salvadex::test {
namespace {

using namespace std::chrono_literals;

// What the stand-in did, in order; it outlives the notifier.
class Trace {
public:
    void add(const std::string& step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(step);
    }
    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> steps_;
};

class QueueNotifier final : public NotifierThread {
public:
    explicit QueueNotifier(Trace& trace) : trace_(trace) {}
    ~QueueNotifier() override { stop(); }

    void feed(const ChangeEvent& event) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(event);
        }
        cv_.notify_all();
    }

private:
    int open_watch(const std::string&) override {
        std::lock_guard lock(mutex_);
        woken_ = false;
        trace_.add("opened");
        return 0;
    }
    void watch(const std::string&, NotifierCallbacks callbacks, std::vector<FolderId>,
               std::promise<int>& started) override {
        started.set_value(0);
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return woken_ || !queue_.empty(); });
            if (stop_requested()) break;
            const ChangeEvent event = queue_.front();
            queue_.pop_front();
            lock.unlock();
            callbacks.on_event(event);
            lock.lock();
        }
        lock.unlock();
        trace_.add("thread done");  // touches this object: it must still be there
    }
    void wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        cv_.notify_all();
    }
    void close_watch() override { trace_.add("closed"); }

    Trace& trace_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ChangeEvent> queue_;
    bool woken_ = false;
};

const ChangeEvent kEvent{ChangeEvent::Kind::modified, false, "/watched/a", {}};

TEST(NotifierThread, HandlerFailureLeavesTheThreadWatching) {
    Trace trace;
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    NotifierCallbacks callbacks;
    callbacks.on_event = [&](const ChangeEvent&) {
        int call;
        {
            std::lock_guard lock(m);
            call = ++calls;
        }
        cv.notify_all();
        if (call == 1) throw std::runtime_error("copia fallita");
        if (call == 2) throw 42;
    };
    QueueNotifier notifier(trace);
    ASSERT_TRUE(notifier.start("/watched", callbacks, {}));
    for (int i = 0; i < 3; ++i) notifier.feed(kEvent);
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return calls == 3; })) << calls;
    EXPECT_TRUE(notifier.alive());
}

// A handler busy past stop_within()'s limit: the thread is left to finish its event, and
// whatever ends the notifier afterwards waits for it before anything the thread uses goes.
struct Ending {
    const char* name;
    std::function<void(std::unique_ptr<QueueNotifier>&)> end;
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class BusyThreadEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(BusyThreadEnding, WaitsForTheEventInHand) {
    Trace trace;
    std::promise<void> entered, release;
    std::shared_future<void> go = release.get_future().share();
    NotifierCallbacks callbacks;
    callbacks.on_event = [&](const ChangeEvent&) {
        entered.set_value();
        go.wait();
        trace.add("event done");
    };
    auto notifier = std::make_unique<QueueNotifier>(trace);
    ASSERT_TRUE(notifier->start("/watched", callbacks, {}));
    notifier->feed(kEvent);
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(notifier->stop_within(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 30ms);
    EXPECT_TRUE(notifier->alive());
    EXPECT_EQ(trace.steps(), std::vector<std::string>{"opened"});

    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        release.set_value();
    });
    GetParam().end(notifier);
    // Ended means the thread is through, and only then is what it waited on released, once.
    const std::vector<std::string> expected = {"opened", "event done", "thread done", "closed"};
    EXPECT_EQ(trace.steps(), expected);
    if (notifier) {
        EXPECT_FALSE(notifier->alive());
    }
    releaser.join();
    notifier.reset();
    EXPECT_EQ(trace.steps(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    NotifierThread, BusyThreadEnding,
    ::testing::Values(Ending{"Stop", [](auto& n) { n->stop(); }},
                      Ending{"StopWithinAgain", [](auto& n) { EXPECT_TRUE(n->stop_within(10s)); }},
                      Ending{"Destruction", [](auto& n) { n.reset(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex::test
