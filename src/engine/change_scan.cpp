#include "engine/change_scan.h"
#include "engine/creation_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace salvadex {

namespace {

constexpr unsigned kStatusMask = STATX_TYPE | STATX_SIZE | STATX_MTIME;

int64_t ns_of(const statx_timestamp& t) { return int64_t(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

// Where the relative part of a walked path starts.
size_t rel_offset(const std::string& top) {
    return top.empty() || top.back() == '/' ? top.size() : top.size() + 1;
}

std::string rel_of(const std::string& path, const std::string& top) {
    const size_t at = rel_offset(top);
    return path.size() <= at ? std::string() : path.substr(at);
}

}  // namespace

int64_t to_ns(TimePoint t) { return int64_t(t.time_since_epoch().count()) * 1000; }

TreeScan scan_tree(const std::string& top, ScanDepth depth) {
    TreeScan scan;
    scan.top = top;
    struct stat st;
    if (::stat(top.c_str(), &st) != 0) {
        scan.root_errno = errno;
        return scan;
    }
    if (!S_ISDIR(st.st_mode)) {
        scan.root_errno = ENOTDIR;
        return scan;
    }
    scan.exists = true;

    const bool want_status = depth != ScanDepth::names;
    const bool want_birth = depth == ScanDepth::status_birth;
    unsigned mask = kStatusMask;
    if (want_birth) mask |= STATX_BTIME | STATX_CTIME;

    bool root = true;
    const WalkResult walk = walk_tree(top, [&](const WalkedFolder& folder) {
        const bool is_root = root;
        root = false;
        const std::string folder_rel = is_root ? std::string() : rel_of(folder.path, top);
        if (!is_root) scan.folders.push_back({folder_rel, std::nullopt});

        // One descriptor per folder: the status queries below resolve only the entry's name.
        int dfd = -1;
        if (want_status)
            dfd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
        if (!is_root && want_birth && dfd >= 0) {
            struct statx stx;
            if (::statx(dfd, "", AT_EMPTY_PATH, mask, &stx) == 0) scan.folders.back().birth_ns = creation_ns(stx);
        }

        for (const WalkEntry& e : folder.files) {
            ScannedFile f;
            f.rel = folder_rel.empty() ? e.name : folder_rel + '/' + e.name;
            f.type = e.type;
            if (want_status) {
                struct statx stx;
                const int rc = dfd >= 0
                                   ? ::statx(dfd, e.name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &stx)
                                   : ::statx(AT_FDCWD, join_path(folder.path, e.name).c_str(),
                                             AT_SYMLINK_NOFOLLOW, mask, &stx);
                if (rc != 0) {
                    f.stat_errno = errno;
                } else if ((stx.stx_mask & STATX_MTIME) == 0) {
                    f.stat_errno = ENODATA;
                } else {
                    f.size = stx.stx_size;
                    f.mtime_ns = ns_of(stx.stx_mtime);
                    if (want_birth) f.birth_ns = creation_ns(stx);
                }
            }
            scan.files.push_back(std::move(f));
        }
        if (dfd >= 0) ::close(dfd);
    });
    scan.root_listed = walk.root_listed;
    if (!walk.root_listed) scan.root_errno = walk.root_error;
    for (const std::string& path : walk.unlisted) scan.unlisted.push_back(rel_of(path, top));
    return scan;
}

std::unordered_set<std::string> folder_set(const TreeScan& scan) {
    std::unordered_set<std::string> out;
    out.reserve(scan.folders.size() + scan.unlisted.size());
    for (const ScannedFolder& f : scan.folders) out.insert(f.rel);
    for (const std::string& rel : scan.unlisted) out.insert(rel);
    return out;
}

std::unordered_set<std::string> file_set(const TreeScan& scan) {
    std::unordered_set<std::string> out;
    out.reserve(scan.files.size());
    for (const ScannedFile& f : scan.files) out.insert(f.rel);
    return out;
}

bool below_unlisted(const std::string& rel, const std::vector<std::string>& unlisted) {
    for (const std::string& u : unlisted) {
        if (rel.size() < u.size() || rel.compare(0, u.size(), u) != 0) continue;
        if (rel.size() == u.size() || rel[u.size()] == '/') return true;
    }
    return false;
}

}  // namespace salvadex
