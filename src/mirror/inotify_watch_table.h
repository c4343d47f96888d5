// The watched folders of one notifier as a tree of names: each folder keeps only its own name and
// its parent, so a folder moved inside the tree moves everything below it in one step, and a
// watched folder costs a few dozen bytes instead of a full path text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace salvadex {

class InotifyWatchTable {
public:
    static constexpr int kNoSlot = -1;
    // The wd of a folder that is known but never watched (a skipped folder).
    static constexpr int kNoWatch = -1;

    // Forgets everything, then holds the root under its path text as given.
    int set_root(int wd, std::string path);
    // A folder `name` inside the folder at `parent`; replaces nothing (look it up first).
    int add(int parent, std::string_view name, int wd);

    int root() const { return root_; }
    int slot_of_wd(int wd) const;
    int child(int parent, std::string_view name) const;
    int wd(int slot) const { return nodes_[slot].wd; }
    bool attached(int slot) const;

    // The full path of the folder; false when it hangs below a detached folder.
    bool path(int slot, std::string& out) const;

    // Takes the folder (and everything below it) out of its parent; it keeps its watches until it
    // is attached again or removed.
    void detach(int slot);
    // Puts a detached folder under `parent` as `name`.
    void attach(int slot, int parent, std::string_view name);
    // Removes the folder and everything below it; `dropped` receives the wd of each watched one.
    template <class F>
    void remove(int slot, F&& dropped);

    // Watched folders (skipped ones not counted).
    std::size_t watched() const { return by_wd_.size(); }
    template <class F>
    void for_each_wd(F&& f) const {
        for (const auto& [wd, slot] : by_wd_) f(wd);
    }

private:
    struct Node {
        std::string name;  // the root's full path for the root
        int wd = kNoWatch;
        int parent = kNoSlot;
        int first_child = kNoSlot;
        int next = kNoSlot;
        int prev = kNoSlot;
    };

    std::size_t key(int parent, std::string_view name) const;
    void link(int slot);
    void erase_name(int slot);
    void unlink(int slot);
    void release(int slot);

    std::vector<Node> nodes_;
    std::vector<int> free_;
    int root_ = kNoSlot;
    std::unordered_map<int, int> by_wd_;
    // (parent, name) hashed -> slot; equal hashes are told apart by the nodes themselves.
    std::unordered_multimap<std::size_t, int> by_name_;
};

template <class F>
void InotifyWatchTable::remove(int slot, F&& dropped) {
    if (nodes_[slot].parent != kNoSlot) unlink(slot);
    std::vector<int> stack{slot};
    while (!stack.empty()) {
        const int s = stack.back();
        stack.pop_back();
        for (int c = nodes_[s].first_child; c != kNoSlot; c = nodes_[c].next) stack.push_back(c);
        if (nodes_[s].wd != kNoWatch) dropped(nodes_[s].wd);
        release(s);
    }
    if (slot == root_) root_ = kNoSlot;
}

}  // namespace salvadex
