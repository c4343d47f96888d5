// What a scan holds, the same on every platform; the walk itself is each platform's own
// (change_scan_posix.cpp, change_scan_windows.cpp).
#include "engine/change_scan.h"

#include "engine/backup_records.h"

namespace salvadex {

// Ties the flat arrays of a scan together by index: a folder record gives the range of its
// entries, and its own node leads back to the record that holds it. Relative paths are rebuilt by
// climbing those links, since a node stores just its own name. The look-up in the seen listing
// keys on path hash, size and time, so a node needs its size and mtime filled in first; a stamp of
// 0 skips it.
void look_up_seen(const ScanOptions& options, ScannedTree::Node& n, uint64_t path, uint64_t stamp) {
    if (stamp == 0) return;
    const uint64_t key = seen_key(path, n.size, n.mtime_ns);
    const std::optional<bool> differs = options.seen ? options.seen->differs(key, stamp) : std::nullopt;
    if (!differs) {
        if (options.unseen) options.unseen->add(key, stamp);
    } else if (*differs) {
        n.flags |= ScannedTree::kSeenChanged;
    }
}

int64_t to_ns(TimePoint t) { return int64_t(t.time_since_epoch().count()) * 1000; }

void ScannedTree::add_name(Node& n, std::string_view name) {
    n.name_at = names_.add(name);
    n.name_len = uint16_t(name.size());
}

size_t ScannedTree::bytes() const {
    return nodes.bytes() + folders.capacity() * sizeof(Folder) + names_.bytes();
}

// The last record starting at or before node holds it. With starts 0, 3, 3, 5, node 3 gives record
// 2, because record 1 is empty and shares its start.
uint32_t ScannedTree::folder_of(uint32_t node) const {
    // Folder records are made in the order of their first node, so the holder is found by search.
    const auto it = std::upper_bound(folders.begin(), folders.end(), node,
                                     [](uint32_t n, const Folder& f) { return n < f.first; });
    return uint32_t(it - folders.begin()) - 1;
}

uint32_t ScannedTree::next_subfolder(uint32_t folder, uint32_t& cursor) const {
    const Folder& f = folders[folder];
    while (cursor < f.count) {
        const uint32_t i = f.first + cursor++;
        if (nodes[i].type == EntryType::folder) return i;
    }
    return kNone;
}

std::string ScannedTree::folder_rel(uint32_t folder) const {
    std::vector<uint32_t> chain;
    for (uint32_t f = folder; folders[f].node != kNone; f = folder_of(folders[f].node)) chain.push_back(folders[f].node);
    std::string out;
    // The climb collected the names deepest first, so they are joined in reverse.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out.push_back('/');
        out.append(name(*it));
    }
    return out;
}

std::string ScannedTree::full(const std::string& rel) const { return path_below(top, rel); }

std::string ScannedTree::node_rel(uint32_t node) const {
    const std::string parent = folder_rel(folder_of(node));
    return parent.empty() ? std::string(name(node)) : parent + '/' + std::string(name(node));
}

}  // namespace salvadex
