#include <windows.h>

#include "engine/background_priority.h"

namespace salvadex {

// The background mode lowers the thread's processor, I/O and memory priorities together.
BackgroundPriority::Saved BackgroundPriority::lower_this_thread() {
    Saved saved;
    saved.lowered = ::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != 0;
    return saved;
}

void BackgroundPriority::restore_this_thread(const Saved& saved) {
    if (saved.lowered) ::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_END);
}

}  // namespace salvadex
