#include "mirror/delay_timer.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "engine/background_priority.h"

namespace salvadex {

DelayTimer::DelayTimer() : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([shared = shared_] { run(shared); });
}

DelayTimer::~DelayTimer() {
    std::vector<Task> dropped;  // destroyed outside the lock: a task may hold the last owner of something
    {
        std::lock_guard lock(shared_->m);
        shared_->stop = true;
        dropped.swap(shared_->heap);
    }
    shared_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

void DelayTimer::post(double seconds, std::function<void()> fn) {
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
    bool first;
    {
        std::lock_guard lock(shared_->m);
        if (shared_->stop) return;
        shared_->heap.push_back({Clock::now() + delay, shared_->next_order++, std::move(fn)});
        std::push_heap(shared_->heap.begin(), shared_->heap.end(), Later{});
        first = shared_->heap.front().order == shared_->next_order - 1;
    }
    if (first) shared_->wake.notify_one();  // due before whatever the thread waits for
}

bool DelayTimer::busy() const {
    std::lock_guard lock(shared_->m);
    return shared_->running;
}

size_t DelayTimer::pending() const {
    std::lock_guard lock(shared_->m);
    return shared_->heap.size();
}

void DelayTimer::run(const std::shared_ptr<Shared>& shared) {
    const BackgroundPriority low;  // the mirror's delayed deletions and copies, for the timer's life
    std::unique_lock lock(shared->m);
    for (;;) {
        if (shared->stop) return;
        if (shared->heap.empty()) {
            // After a burst of thousands of deletions the queue gives its memory back.
            if (shared->heap.capacity() > 4096) std::vector<Task>().swap(shared->heap);
            shared->wake.wait(lock);
            continue;
        }
        const Clock::time_point due = shared->heap.front().due;
        if (Clock::now() < due) {
            shared->wake.wait_until(lock, due);
            continue;
        }
        std::pop_heap(shared->heap.begin(), shared->heap.end(), Later{});
        std::function<void()> fn = std::move(shared->heap.back().fn);
        shared->heap.pop_back();
        shared->running = true;
        lock.unlock();
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Errore in un'operazione ritardata: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Errore in un'operazione ritardata\n");
        }
        fn = nullptr;  // what the task holds goes before the lock is taken again
        lock.lock();
        shared->running = false;
    }
}

}  // namespace salvadex
