#include "engine/rename_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/backup_tree.h"

namespace salvadex {

namespace {

std::atomic<long> g_content_reads{0};

constexpr size_t kHeadBytes = 1024;

// FNV-1a, 64 bits: any hash that is stable within the process will do.
uint64_t fnv1a(const char* data, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

size_t mix(size_t seed, uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return seed ^ (size_t(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// O_NONBLOCK and the type check keep a FIFO swapped in since the walk from hanging us.
UniqueFd open_regular(int dir, const std::string& name) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    return fd;
}

std::optional<std::string> link_target(int dir, const std::string& name) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    target.resize(size_t(n));
    return target;
}

// Reads up to n bytes; the count read, or -1.
ssize_t read_full(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

}  // namespace

size_t RenameKeyHash::operator()(const RenameKey& k) const noexcept {
    return mix(mix(mix(size_t(k.kind), k.size), uint64_t(k.time_slot)), k.head_hash);
}

long rename_content_reads() { return g_content_reads.load(); }

std::optional<uint64_t> hash_head(int dir, const std::string& name, EntryType type) {
    g_content_reads.fetch_add(1);
    if (type == EntryType::symlink) {
        const auto target = link_target(dir, name);
        if (!target) return std::nullopt;
        return fnv1a(target->data(), target->size());
    }
    if (type != EntryType::regular) return std::nullopt;
    const UniqueFd fd = open_regular(dir, name);
    if (!fd) return std::nullopt;
    char buf[kHeadBytes];
    const ssize_t got = read_full(fd.get(), buf, sizeof buf);
    if (got < 0) return std::nullopt;
    return fnv1a(buf, size_t(got));
}

bool same_content(int dir_a, const std::string& a, int dir_b, const std::string& b, EntryType type) {
    if (type == EntryType::symlink) {
        const auto ta = link_target(dir_a, a), tb = link_target(dir_b, b);
        return ta && tb && *ta == *tb;
    }
    const UniqueFd fa = open_regular(dir_a, a), fb = open_regular(dir_b, b);
    if (!fa || !fb) return false;
    constexpr size_t kChunk = 256 * 1024;
    std::vector<char> ba(kChunk), bb(kChunk);
    for (;;) {
        const ssize_t na = read_full(fa.get(), ba.data(), kChunk);
        const ssize_t nb = read_full(fb.get(), bb.data(), kChunk);
        if (na < 0 || nb < 0 || na != nb) return false;
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
        if (size_t(na) < kChunk) return true;
    }
}

RenameKey quick_key(const ScannedTree::Node& n, const DestinationAbilities& can) {
    // Times are compared in the steps the backup keeps: a copy on NTFS carries its source's time
    // cut to 100 ns.
    return RenameKey{n.type, n.size, n.mtime_ns / can.time_step_ns, 0};
}

std::vector<std::optional<RenameKey>> keys_of(const ScannedTree& tree, int root_fd, const std::vector<uint32_t>& nodes,
                                              const std::vector<bool>& wanted, const DestinationAbilities& can) {
    std::vector<std::optional<RenameKey>> out(nodes.size());
    UniqueFd dir;
    std::string dir_rel = "\x01";  // none yet
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (!wanted[k]) continue;
        const std::string rel = tree.node_rel(nodes[k]);
        const std::string parent(parent_part(rel));
        if (parent != dir_rel) {
            dir = open_folder_beneath(root_fd, parent);
            dir_rel = parent;
        }
        if (!dir) continue;
        const ScannedTree::Node& n = tree.nodes[nodes[k]];
        const auto h = hash_head(dir.get(), std::string(last_part(rel)), n.type);
        if (!h) continue;  // unreadable: left out, as if it were not there
        RenameKey key = quick_key(n, can);
        key.head_hash = *h;
        out[k] = key;
    }
    return out;
}

}  // namespace salvadex
