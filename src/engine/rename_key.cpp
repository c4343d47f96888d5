/*
 * Builds the keys that match renamed items across two trees, and compares whole contents where a
 * key is not proof enough. quick_key reads nothing and leaves the hash at 0; keys_of completes it
 * with hash_head for the wanted nodes, reaching each item through its opened parent folder. The
 * one piece of shared state is an atomic counter of hash_head calls.
 */
#include "engine/rename_key.h"

#include <atomic>
#include <cstring>

#include "engine/rename_key_io.h"
#include "engine/stable_hash.h"

namespace salvadex {

namespace {

std::atomic<long> g_content_reads{0};

constexpr size_t kHeadBytes = 1024;

size_t mix(size_t seed, uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return seed ^ (size_t(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

size_t RenameKeyHash::operator()(const RenameKey& k) const noexcept {
    return mix(mix(mix(size_t(k.kind), k.size), uint64_t(k.time_slot)), k.head_hash);
}

long rename_content_reads() { return g_content_reads.load(); }

std::optional<uint64_t> hash_head(FolderRef dir, const std::string& name, EntryType type) {
    // Counted on entry, so a call that ends in nullopt counts too.
    g_content_reads.fetch_add(1);
    if (type == EntryType::symlink) {
        const auto target = key_io::link_text(dir, name);
        if (!target) return std::nullopt;
        return fnv1a(*target);
    }
    if (type != EntryType::regular) return std::nullopt;
    const UniqueFolder file = key_io::open_content(dir, name);
    if (!file) return std::nullopt;
    char buf[kHeadBytes];
    const long long got = key_io::read_full(file, buf, sizeof buf);
    if (got < 0) return std::nullopt;
    return fnv1a(std::string_view(buf, size_t(got)));
}

bool same_content(FolderRef dir_a, const std::string& a, FolderRef dir_b, const std::string& b, EntryType type) {
    if (type == EntryType::symlink) {
        const auto ta = key_io::link_text(dir_a, a), tb = key_io::link_text(dir_b, b);
        return ta && tb && *ta == *tb;
    }
    if (type != EntryType::regular) return false;
    const UniqueFolder fa = key_io::open_content(dir_a, a), fb = key_io::open_content(dir_b, b);
    if (!fa || !fb) return false;
    constexpr size_t kChunk = 256 * 1024;
    std::vector<char> ba(kChunk), bb(kChunk);
    for (;;) {
        const long long na = key_io::read_full(fa, ba.data(), kChunk);
        const long long nb = key_io::read_full(fb, bb.data(), kChunk);
        // read_full comes back short only at the end of a file, so different counts mean different
        // lengths.
        if (na < 0 || nb < 0 || na != nb) return false;
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
        // A short chunk is the end of both files. At exactly 256 KiB the first round fills both
        // buffers, and a second one, reading 0 bytes from each, returns true.
        if (size_t(na) < kChunk) return true;
    }
}

RenameKey quick_key(const ScannedTree::Node& n, const DestinationAbilities& can) {
    // Times are compared in the steps the backup keeps: a copy on NTFS carries its source's time
    // cut to 100 ns.
    return RenameKey{n.type, n.size, n.mtime_ns / can.time_step_ns, 0};
}

std::vector<std::optional<RenameKey>> keys_of(const ScannedTree& tree, FolderRef root, const std::vector<uint32_t>& nodes,
                                              const std::vector<bool>& wanted, const DestinationAbilities& can) {
    std::vector<std::optional<RenameKey>> out(nodes.size());
    UniqueFolder dir;
    // An item at the root has the parent "", so starting from "" would pass for a root already
    // opened and leave such items without keys.
    std::string dir_rel = "\x01";  // none yet
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (!wanted[k]) continue;
        const std::string rel = tree.node_rel(nodes[k]);
        const size_t slash = rel.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
        if (parent != dir_rel) {
            dir = key_io::open_folder_below(root, parent);
            // Set even when the open failed, so that the next nodes of the same folder are skipped
            // without another try.
            dir_rel = parent;
        }
        if (!dir) continue;
        const ScannedTree::Node& n = tree.nodes[nodes[k]];
        // For an item at the root slash is npos, and slash + 1 wraps to 0: the whole of rel is the
        // name.
        const auto h = hash_head(dir.get(), rel.substr(slash + 1), n.type);
        if (!h) continue;  // unreadable: left out, as if it were not there
        RenameKey key = quick_key(n, can);
        key.head_hash = *h;
        out[k] = key;
    }
    return out;
}

}  // namespace salvadex
