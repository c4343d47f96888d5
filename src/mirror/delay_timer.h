// One-shot delayed calls on one background thread: the mirror's deletions wait 0.1 s, 0.5 s or
// 2.0 s before they run. Tasks wait in a queue ordered by due time, so a burst of thousands of
// deletions costs queue entries, never threads. Tasks run one at a time, in order of due time
// (equal times in order of posting); a task that waits (a retry's pause) delays those due after
// it by as much.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace salvadex {

class DelayTimer {
public:
    DelayTimer();
    // Stops the thread: pending tasks are dropped (like timers abandoned at exit), a task that
    // is running is waited for. Destroying the timer from one of its own tasks does not wait.
    ~DelayTimer();

    DelayTimer(const DelayTimer&) = delete;
    DelayTimer& operator=(const DelayTimer&) = delete;

    // Runs fn on the timer thread `seconds` from now. Never waits for a running task. A task
    // that throws is reported on standard error; the thread goes on.
    void post(double seconds, std::function<void()> fn);

    // Tasks not yet started.
    size_t pending() const;
    // A task is running now (destroying the timer would wait for it).
    bool busy() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Task {
        Clock::time_point due;
        uint64_t order;
        std::function<void()> fn;
    };
    struct Later {
        bool operator()(const Task& a, const Task& b) const {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };
    // Shared with the thread, so that a timer destroyed by its own task leaves the thread
    // something valid to finish with.
    struct Shared {
        mutable std::mutex m;
        std::condition_variable wake;
        std::vector<Task> heap;  // a min-heap on (due, order) through Later
        uint64_t next_order = 0;
        bool stop = false;
        bool running = false;
    };
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace salvadex
