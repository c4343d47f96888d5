// Posting calls to the UI thread: from any thread, never blocking, withdrawable. An interface
// only, so that the Qt-free parts (the mirror, the schedule) can post without knowing Qt.
#pragma once

#include <cstdint>
#include <functional>

namespace salvadex {

class UiPoster {
public:
    using Handle = std::uint64_t;  // 0 is "no handle"

    virtual ~UiPoster() = default;
    // Schedules fn on the UI thread after delay_ms (0 = as soon as possible). Callable from any
    // thread; never waits. A post made after the window has closed is dropped.
    virtual Handle post(int delay_ms, std::function<void()> fn) = 0;
    // Withdraws a pending post; a handle that already ran or was withdrawn is ignored.
    virtual void withdraw(Handle h) = 0;
    // A monotonic clock on the poster's own scale, for comparing when posts fall due.
    virtual std::int64_t monotonic_ms() const = 0;
};

}  // namespace salvadex
