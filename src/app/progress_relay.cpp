/*
 * A one-slot mailbox under one mutex: offer overwrites the slot, and take or finish empties it by
 * swapping.
 */
#include "app/progress_relay.h"

namespace salvadex {

bool ProgressRelay::offer(double value, std::string text) {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    latest_ = ProgressUpdate{value, std::move(text)};
    if (delivery_posted_) return false;
    delivery_posted_ = true;
    return true;
}

std::optional<ProgressUpdate> ProgressRelay::take() {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock as the swap, so that an offer made right afterwards asks for a
    // delivery again.
    delivery_posted_ = false;
    std::optional<ProgressUpdate> update;
    update.swap(latest_);
    return update;
}

std::optional<ProgressUpdate> ProgressRelay::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    std::optional<ProgressUpdate> update;
    update.swap(latest_);
    return update;
}

}  // namespace salvadex
