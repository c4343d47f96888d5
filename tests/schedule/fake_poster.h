// A UiPoster that keeps posts in virtual time: nothing runs until advance() moves the clock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "settings/ui_poster.h"

namespace salvadex::test {

class FakePoster : public UiPoster {
public:
    struct Pending {
        std::int64_t due_ms;
        Handle handle;
    };

    Handle post(int delay_ms, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        const Handle h = ++last_handle_;
        posts_.push_back({now_ms_ + std::max(delay_ms, 0), h, std::move(fn)});
        return h;
    }

    void withdraw(Handle h) override {
        std::lock_guard lock(mutex_);
        std::erase_if(posts_, [h](const Post& p) { return p.handle == h; });
    }

    std::int64_t monotonic_ms() const override { return now_ms_; }

    // Runs every post that falls due within ms, in order of due time and then of posting.
    void advance(std::int64_t ms) {
        const std::int64_t target = now_ms_ + ms;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                auto next = std::min_element(posts_.begin(), posts_.end(), [](const Post& a, const Post& b) {
                    return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.handle < b.handle;
                });
                if (next == posts_.end() || next->due_ms > target) break;
                now_ms_ = std::max<std::int64_t>(now_ms_, next->due_ms);  // overdue ones run late
                fn = std::move(next->fn);
                posts_.erase(next);
            }
            fn();
        }
        now_ms_ = target;
    }

    // The machine slept ms while this clock went on counting (Windows): whatever fell due meanwhile
    // runs at once on waking, in order of due time.
    void wake_after_sleep(std::int64_t ms) {
        now_ms_ += ms;
        advance(0);
    }

    std::vector<Pending> pending() const {
        std::lock_guard lock(mutex_);
        std::vector<Pending> out;
        for (const Post& p : posts_) out.push_back({p.due_ms, p.handle});
        std::sort(out.begin(), out.end(), [](const Pending& a, const Pending& b) { return a.due_ms < b.due_ms; });
        return out;
    }

private:
    struct Post {
        std::int64_t due_ms;
        Handle handle;
        std::function<void()> fn;
    };
    mutable std::mutex mutex_;
    std::vector<Post> posts_;
    Handle last_handle_ = 0;
    std::atomic<std::int64_t> now_ms_{0};
};

}  // namespace salvadex::test
