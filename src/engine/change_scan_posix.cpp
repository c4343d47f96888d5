// The scan on POSIX: each folder listed once with getdents64, each entry looked at with statx
// relative to its folder's descriptor.
#include "engine/change_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#endif

#include <cerrno>

#include "engine/backup_records.h"
#include "engine/backup_tree.h"
#include "engine/creation_time.h"
#include "engine/unique_fd.h"

namespace salvadex {

namespace {

// Walks a tree depth first without recursion, on a stack of open folders. A folder is listed
// whole, with the status of its entries, before the walk enters its first sub-folder, which keeps
// its nodes in one unbroken range. The loop then takes sub-folders from the nodes already stored,
// so the listing is not read twice. Path hashes are built from parent to child along the way and
// serve the look-up of regular files in the seen listing.
int64_t ns_of(const statx_timestamp& t) { return int64_t(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

EntryType type_of_mode(unsigned mode) {
    if (S_ISDIR(mode)) return EntryType::folder;
    if (S_ISREG(mode)) return EntryType::regular;
    if (S_ISLNK(mode)) return EntryType::symlink;
    return EntryType::special;
}

// Fallback for an entry whose status could not be read. A file system that reports no type
// (DT_UNKNOWN) ends up as special, so such an entry is not entered.
EntryType type_of_dirent(unsigned char d_type) {
    switch (d_type) {
        case DT_DIR: return EntryType::folder;
        case DT_REG: return EntryType::regular;
        case DT_LNK: return EntryType::symlink;
        default: return EntryType::special;
    }
}

bool dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Folders on the path from the start folder down to the one being listed; beyond this depth the
// older ones give back their descriptors and are opened again from the start folder if needed.
constexpr size_t kHeldDepth = 256;

struct Frame {
    uint32_t folder;
    uint32_t cursor;  // next entry of the folder to look at for a sub-folder
    UniqueFd fd;
    uint64_t hash;    // path_hash of the folder
};

class Scanner {
public:
    Scanner(ScannedTree& tree, const ScanOptions& options) : tree_(tree), options_(options) {
        mask_ = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME;
        if (options.birth) mask_ |= STATX_BTIME | STATX_CTIME;
        // The change time and the inode number go into the change stamp, so they are requested
        // just when a listing is there to use it.
        if (options.seen || options.unseen) mask_ |= STATX_CTIME | STATX_INO;
    }

    void run(int top_fd) {
        struct statx root;
        if (::statx(top_fd, "", AT_EMPTY_PATH, STATX_MODE | STATX_MTIME, &root) == 0) {
            tree_.root_mode = uint16_t(root.stx_mode & 07777);
            tree_.root_mtime_ns = ns_of(root.stx_mtime);
        }
        // Opening "." gives a descriptor with a listing position of its own: the caller's is
        // neither moved nor closed by the walk.
        UniqueFd fd(::openat(top_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // list() writes into the record it is given, so the record must exist first. This one
        // stays even when the listing fails.
        tree_.folders.push_back({ScannedTree::kNone, 0, 0});
        const int err = fd ? list(0, fd.get(), kRootPathHash) : errno;
        if (err != 0) {
            tree_.root_errno = err;
            return;
        }
        tree_.root_listed = true;
        std::vector<Frame> path;
        path.push_back({0, 0, std::move(fd), kRootPathHash});
        while (!path.empty()) {
            // f points into path and is invalid after the push_back below, so the child's hash is
            // worked out from it before that.
            Frame& f = path.back();
            const uint32_t child = tree_.next_subfolder(f.folder, f.cursor);
            if (child == ScannedTree::kNone) {
                path.pop_back();
                continue;
            }
            if (!f.fd) f.fd = open_folder_beneath(top_fd, tree_.folder_rel(f.folder));  // given back earlier
            const std::string name(tree_.name(child));
            // O_NOFOLLOW and O_DIRECTORY make the open fail if a link or a file has taken the
            // folder's place since it was listed.
            UniqueFd sub(f.fd ? ::openat(f.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
            const uint32_t rec = uint32_t(tree_.folders.size());
            tree_.folders.push_back({child, uint32_t(tree_.nodes.size()), 0});
            const uint64_t hash = path_hash(f.hash, name);
            const int sub_err = sub ? list(rec, sub.get(), hash) : errno;
            if (sub_err != 0) {
                // A failed list() has already removed its nodes, so dropping the record leaves no
                // trace of the attempt. The child keeps sub at kNone, and the next folder reuses
                // the index rec.
                tree_.folders.pop_back();
                tree_.nodes[child].flags |= ScannedTree::kUnlisted;
                continue;
            }
            tree_.nodes[child].sub = rec;
            // With 256 frames on the stack, frame 0 closes its descriptor before the 257th is
            // pushed; at 257 frames it is frame 1. The deepest 256 stay open.
            if (path.size() >= kHeldDepth) path[path.size() - kHeldDepth].fd.reset();
            path.push_back({rec, 0, std::move(sub), hash});
        }
    }

private:
    // Lists the open folder into folder record rec, with the status of every entry.
    int list(uint32_t rec, int fd, uint64_t hash) {
        const uint32_t first = uint32_t(tree_.nodes.size());
        tree_.folders[rec].first = first;
#ifdef __linux__
        for (;;) {
            const ssize_t n = ::getdents64(fd, buffer_.data(), buffer_.size());
            if (n == 0) break;
            if (n < 0) {
                const int err = errno;
                // A listing that breaks off halfway is dropped whole, so that a partial one is not
                // taken for the folder's full content.
                tree_.nodes.truncate(first);
                return err;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buffer_.data() + at);
                // Records vary in length, so the step to the next one comes from the record
                // itself.
                at += e->d_reclen;
                if (!dot_or_dotdot(e->d_name)) add(fd, e->d_name, e->d_type, hash);
            }
        }
#endif
        // Counted from the nodes stored, not the entries read, since add() leaves out those that
        // vanished.
        tree_.folders[rec].count = uint32_t(tree_.nodes.size()) - first;
        return 0;
    }

    void add(int dir, const char* name, unsigned char d_type, uint64_t folder_hash) {
        ScannedTree::Node n{};
        tree_.add_name(n, name);
        n.sub = ScannedTree::kNone;
        struct statx stx;
        if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, mask_, &stx) != 0 || !(stx.stx_mask & STATX_MTIME)) {
            if (errno == ENOENT) return;  // gone between listing and looking
            // The entry is kept with the type from the listing. A folder among these is still
            // entered, as next_subfolder() looks at the type alone.
            n.type = type_of_dirent(d_type);
            n.flags = ScannedTree::kStatFailed;
            n.size = uint64_t(errno ? errno : ENODATA);
        } else {
            n.type = type_of_mode(stx.stx_mode);
            n.mode = uint16_t(stx.stx_mode & 07777);
            n.mtime_ns = ns_of(stx.stx_mtime);
            n.size = stx.stx_size;
            if (n.type == EntryType::regular && (options_.seen || options_.unseen) && (stx.stx_mask & STATX_CTIME))
                look_up_seen(options_, n, path_hash(folder_hash, name),
                             change_stamp(ns_of(stx.stx_ctime),
                                          {uint64_t(makedev(stx.stx_dev_major, stx.stx_dev_minor)), stx.stx_ino}));
            if (options_.birth) {
                const std::optional<int64_t> born = creation_ns(stx);
                // Without a threshold every item read here is flagged, even with no known creation
                // time. With one, an unknown time or one equal to it leaves the flag off.
                if (!options_.after_ns || (born && *born > *options_.after_ns)) n.flags |= ScannedTree::kBornAfter;
            }
        }
        tree_.nodes.push_back(n);
    }

    ScannedTree& tree_;
    const ScanOptions& options_;
    unsigned mask_;
    // One buffer serves all folders, because a listing is read to its end before the next begins.
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

}  // namespace

ScannedTree scan_tree_at(FolderRef top_fd, const std::string& top, const ScanOptions& options) {
    ScannedTree tree;
    tree.top = top;
    tree.exists = true;
    Scanner(tree, options).run(top_fd);
    return tree;
}

ScannedTree scan_tree(const std::string& top, const ScanOptions& options) {
    // No O_NOFOLLOW here, so a link at top leads to its folder. On failure folders stays empty,
    // without even record 0, so callers must check exists before using folder records.
    const UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        ScannedTree tree;
        tree.top = top;
        tree.root_errno = errno;
        return tree;
    }
    return scan_tree_at(fd.get(), top, options);
}

}  // namespace salvadex
