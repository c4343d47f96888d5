#include "engine/background_priority.h"

namespace salvadex {

namespace {
thread_local int depth = 0;  // lowering guards alive on this thread
}

BackgroundPriority::BackgroundPriority(bool lower) {
    if (!lower) return;
    counted_ = true;
    if (depth++ > 0) return;  // already lowered by a guard further out
    outermost_ = true;
    saved_ = lower_this_thread();
}

BackgroundPriority::~BackgroundPriority() {
    if (!counted_) return;
    --depth;
    if (outermost_) restore_this_thread(saved_);
}

bool BackgroundPriority::on_this_thread() { return depth > 0; }

}  // namespace salvadex
