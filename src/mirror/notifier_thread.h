// The watcher thread's life, the same for every platform's change notifier: start() knows
// whether the root could be watched before it returns, stop() and stop_within() wake the thread
// and wait for it, alive() tells whether it runs. A platform's notifier adds only what it waits
// on and how it reads, through the four hooks below.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirror/change_notifier.h"

namespace salvadex {

class NotifierThread : public ChangeNotifier {
public:
    NotifierThread() = default;
    NotifierThread(const NotifierThread&) = delete;
    NotifierThread& operator=(const NotifierThread&) = delete;
    // A derived notifier's destructor calls stop(): by the time this one runs, its hooks are gone.
    ~NotifierThread() override = default;

    bool start(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip) final;
    // Also after a stop_within() that ran out of time: then it waits for the event in hand.
    void stop() final;
    // A thread left busy stays ours: a later stop(), stop_within() or the destructor waits for it,
    // so nothing it still uses goes away under it.
    bool stop_within(std::chrono::milliseconds limit) final;
    bool alive() const final;

protected:
    // Set once the thread is asked to end; the loop tests it between any two events.
    const std::atomic<bool>& stop_requested() const { return stop_; }
    // Changes state that wait_for_state() tests, under the lock it waits with, and wakes it.
    void publish(const std::function<void()>& change);
    // Waits up to `timeout` until `ready` holds or the thread has ended; what `ready` says then.
    bool wait_for_state(std::chrono::milliseconds timeout, const std::function<bool()>& ready);

private:
    // Before the thread exists: sets up what it will wait on. 0, or an errno value.
    virtual int open_watch(const std::string& root) = 0;
    // The thread itself: tells `started` whether the root is watched (0, or an errno value), then
    // delivers events until stop_requested() or a failure. Handler failures are already caught.
    virtual void watch(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip,
                       std::promise<int>& started) = 0;
    // Wakes the thread from its wait. Inside the handler it is not waiting: it sees
    // stop_requested() once the current event is done.
    virtual void wake() = 0;
    // After the thread has ended (or could not be made): releases what open_watch() set up.
    virtual void close_watch() = 0;

    void ended();
    void join();

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace salvadex
