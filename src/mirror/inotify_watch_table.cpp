/*
 * Keeps the folder tree in one vector, where a slot number stands for a folder and freed slots are
 * used again. Parent, first-child and sibling numbers tie the nodes together, while two hash
 * indexes find a slot by wd or by parent and name. Linking and unlinking change the sibling list
 * and the name index together, so both describe the same tree. Full paths are built on request by
 * climbing the parents.
 */
#include "mirror/inotify_watch_table.h"

#include <functional>
#include <utility>

namespace salvadex {

int InotifyWatchTable::set_root(int wd, std::string path) {
    nodes_.clear();
    free_.clear();
    by_wd_.clear();
    by_name_.clear();
    nodes_.push_back(Node{std::move(path), wd, kNoSlot, kNoSlot, kNoSlot, kNoSlot});
    root_ = 0;
    if (wd != kNoWatch) by_wd_[wd] = 0;
    return 0;
}

int InotifyWatchTable::add(int parent, std::string_view name, int wd) {
    int slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = static_cast<int>(nodes_.size());
        nodes_.emplace_back();
    }
    // Taken only after the vector has grown, since growth can move the nodes.
    Node& n = nodes_[slot];
    n.name.assign(name);
    n.wd = wd;
    n.parent = parent;
    link(slot);
    if (wd != kNoWatch) by_wd_[wd] = slot;
    return slot;
}

int InotifyWatchTable::slot_of_wd(int wd) const {
    const auto it = by_wd_.find(wd);
    return it == by_wd_.end() ? kNoSlot : it->second;
}

std::size_t InotifyWatchTable::key(int parent, std::string_view name) const {
    return std::hash<std::string_view>{}(name) * 31 + static_cast<std::size_t>(parent);
}

int InotifyWatchTable::child(int parent, std::string_view name) const {
    const auto [first, last] = by_name_.equal_range(key(parent, name));
    for (auto it = first; it != last; ++it) {
        const Node& n = nodes_[it->second];
        // Different pairs can share a key, so the node itself decides.
        if (n.parent == parent && n.name == name) return it->second;
    }
    return kNoSlot;
}

// The top of a detached subtree also has no parent, so only comparing with the root tells them
// apart.
bool InotifyWatchTable::attached(int slot) const {
    while (nodes_[slot].parent != kNoSlot) slot = nodes_[slot].parent;
    return slot == root_;
}

bool InotifyWatchTable::path(int slot, std::string& out) const {
    std::vector<int> chain;
    for (int s = slot; s != kNoSlot; s = nodes_[s].parent) chain.push_back(s);
    if (chain.back() != root_) return false;
    out = nodes_[root_].name;
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        // A root "/" with child "a" gives "/a", not "//a"; a root "/home" gives "/home/a".
        if (out.empty() || out.back() != '/') out.push_back('/');
        out.append(nodes_[*it].name);
    }
    return true;
}

void InotifyWatchTable::detach(int slot) {
    if (nodes_[slot].parent != kNoSlot) unlink(slot);
}

void InotifyWatchTable::attach(int slot, int parent, std::string_view name) {
    // Must come before the new name and parent are set, because the old index entry is found
    // through the old ones.
    detach(slot);
    nodes_[slot].name.assign(name);
    nodes_[slot].parent = parent;
    link(slot);
}

// Puts the folder into its parent's list of children and the name index.
void InotifyWatchTable::link(int slot) {
    Node& n = nodes_[slot];
    Node& p = nodes_[n.parent];
    n.prev = kNoSlot;
    n.next = p.first_child;
    if (p.first_child != kNoSlot) nodes_[p.first_child].prev = slot;
    p.first_child = slot;
    by_name_.emplace(key(n.parent, n.name), slot);
}

void InotifyWatchTable::erase_name(int slot) {
    const Node& n = nodes_[slot];
    const auto [first, last] = by_name_.equal_range(key(n.parent, n.name));
    for (auto it = first; it != last; ++it) {
        if (it->second == slot) {
            by_name_.erase(it);
            break;
        }
    }
}

void InotifyWatchTable::unlink(int slot) {
    erase_name(slot);
    Node& n = nodes_[slot];
    if (n.prev != kNoSlot) nodes_[n.prev].next = n.next;
    else nodes_[n.parent].first_child = n.next;
    if (n.next != kNoSlot) nodes_[n.next].prev = n.prev;
    // first_child stays, so the subtree remains hanging from this folder.
    n.parent = n.next = n.prev = kNoSlot;
}

// Frees the slot of a folder whose children are being freed too (they are not unlinked one by one).
void InotifyWatchTable::release(int slot) {
    Node& n = nodes_[slot];
    // The key needs only the parent's slot number, so this works even after the parent's node was
    // reset.
    if (n.parent != kNoSlot) erase_name(slot);
    if (n.wd != kNoWatch) by_wd_.erase(n.wd);
    n = Node{};
    free_.push_back(slot);
}

}  // namespace salvadex
