/*
 * A list keeps the order of entry, and a hash map finds a path's node in it without a search. Both
 * change under one lock, so they hold the same paths. List iterators stay valid while other
 * entries come and go.
 */
#include "mirror/pending_deletions.h"

namespace salvadex {

void PendingDeletions::record(const std::string& path, double when) {
    std::lock_guard lock(m_);
    if (const auto it = index_.find(path); it != index_.end()) {
        it->second->second = when;
        return;
    }
    // The list comes first: the map entry needs the new node's iterator.
    order_.emplace_back(path, when);
    index_.emplace(path, std::prev(order_.end()));
}

bool PendingDeletions::contains(const std::string& path) const {
    std::lock_guard lock(m_);
    return index_.count(path) != 0;
}

bool PendingDeletions::remove(const std::string& path) {
    std::lock_guard lock(m_);
    const auto it = index_.find(path);
    if (it == index_.end()) return false;
    // Erased while the map entry still holds its iterator.
    order_.erase(it->second);
    index_.erase(it);
    return true;
}

std::vector<std::string> PendingDeletions::paths() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const auto& entry : order_) out.push_back(entry.first);
    return out;
}

std::vector<std::pair<std::string, double>> PendingDeletions::entries() const {
    std::lock_guard lock(m_);
    return {order_.begin(), order_.end()};
}

size_t PendingDeletions::size() const {
    std::lock_guard lock(m_);
    return order_.size();
}

}  // namespace salvadex
