#include "engine/rename_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <unordered_map>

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

struct GroupKey {
    EntryType kind;
    uint64_t size;
    int64_t mtime_ns;
    bool operator==(const GroupKey&) const = default;
};

struct GroupKeyHash {
    size_t operator()(const GroupKey& k) const noexcept {
        return mix(mix(size_t(k.kind), k.size), uint64_t(k.mtime_ns));
    }
};

struct Group {
    std::vector<size_t> source;
    std::vector<size_t> backup;
};

bool keyable(const ScannedFile& f) {
    return f.stat_errno == 0 && (f.type == EntryType::regular || f.type == EntryType::symlink);
}

std::optional<RenameKey> full_key(const TreeScan& scan, const ScannedFile& f) {
    const auto h = hash_head(scan.full(f.rel), f.type);
    if (!h) return std::nullopt;  // unreadable: left out, as if it were not there
    return RenameKey{f.type, f.size, f.mtime_ns, *h};
}

}  // namespace

size_t RenameKeyHash::operator()(const RenameKey& k) const noexcept {
    return mix(GroupKeyHash{}(GroupKey{k.kind, k.size, k.mtime_ns}), k.head_hash);
}

long rename_content_reads() { return g_content_reads.load(); }

std::optional<uint64_t> hash_head(const std::string& path, EntryType type) {
    g_content_reads.fetch_add(1);
    char buf[kHeadBytes];
    if (type == EntryType::symlink) {
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) return std::nullopt;
        return fnv1a(buf, size_t(n));
    }
    if (type != EntryType::regular) return std::nullopt;
    // O_NONBLOCK and the type check keep a FIFO swapped in since the walk from hanging us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    size_t got = 0;
    while (got < kHeadBytes) {
        const ssize_t n = ::read(fd, buf + got, kHeadBytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    return fnv1a(buf, got);
}

CandidateKeys candidate_keys(const TreeScan& source, const TreeScan& backup) {
    CandidateKeys out;
    out.source.resize(source.files.size());
    out.backup.resize(backup.files.size());

    std::unordered_map<GroupKey, Group, GroupKeyHash> groups;
    groups.reserve(source.files.size());
    for (size_t i = 0; i < source.files.size(); ++i) {
        const ScannedFile& f = source.files[i];
        if (keyable(f)) groups[{f.type, f.size, f.mtime_ns}].source.push_back(i);
    }
    for (size_t i = 0; i < backup.files.size(); ++i) {
        const ScannedFile& f = backup.files[i];
        if (!keyable(f) || below_unlisted(f.rel, source.unlisted)) continue;
        const auto it = groups.find({f.type, f.size, f.mtime_ns});
        if (it != groups.end()) it->second.backup.push_back(i);  // groups only on one side never match
    }

    for (const auto& [gk, g] : groups) {
        if (g.backup.empty()) continue;
        if (g.source.size() == 1 && g.backup.size() == 1 &&
            source.files[g.source[0]].rel == backup.files[g.backup[0]].rel)
            continue;  // a file and its own copy: no move, whatever the hash says
        for (size_t i : g.source) out.source[i] = full_key(source, source.files[i]);
        for (size_t i : g.backup) out.backup[i] = full_key(backup, backup.files[i]);
    }
    return out;
}

}  // namespace salvadex
