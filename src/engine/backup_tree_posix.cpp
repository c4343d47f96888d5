/*
 * Opens, makes, moves and deletes items below a folder descriptor, so that no path is looked up
 * again from the root's text once the root is open. Opens below a folder go through open_beneath,
 * which tries openat2 and falls back to a walk of one name at a time. The BackupTree methods open
 * the parent folder of an item first and then act on its last name with the *at calls. Before
 * entries change, the owner's missing permission bits are granted on the folder that holds them.
 * Failures travel as errno up to the method that throws, so nothing may disturb errno in between.
 */
#include "engine/backup_tree_posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy_file.h"
#include "engine/folder_identity_posix.h"
#include "engine/pass_support.h"
#include "engine/tree_walk.h"

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace salvadex {

namespace {

#ifdef O_PATH
// O_PATH asks for no read permission on the folder itself, so a folder we may search but not read
// still serves as a base for further opens.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Longest piece of a relative path handed to one call; a longer path is opened piece by piece.
constexpr size_t kPiece = PATH_MAX - 256;

// Learned from the first refused call and kept for the life of the process. It is separate from
// the switch below, so turning openat2 on again cannot erase what was learned about the kernel.
std::atomic<bool> g_openat2_missing{false};
std::atomic<bool> g_openat2_disabled{false};

bool is_dot_name(std::string_view n) { return n == "." || n == ".."; }

// openat2 confined to dir without links; -2 when the kernel (or a sandbox) lacks the call.
int openat2_beneath(int dir, const std::string& rel, int flags) {
    if (g_openat2_missing.load(std::memory_order_relaxed) || g_openat2_disabled.load(std::memory_order_relaxed))
        return -2;
    open_how how{};
    how.flags = uint64_t(flags | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW guards only the last name; RESOLVE_NO_SYMLINKS refuses a link in every component,
    // and RESOLVE_BENEATH refuses an absolute path or a ".." that would climb out of dir.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        // Nine tries in all: after that EAGAIN goes to the caller as an ordinary failure.
        if (errno == EAGAIN && attempt < 8) continue;  // a rename raced the lookup
        if (errno == ENOSYS || errno == E2BIG || (errno == EPERM && attempt == 0 && rel.empty())) {
            g_openat2_missing.store(true);
            return -2;
        }
        return -1;
    }
}

// One name at a time with O_NOFOLLOW: what openat2 does in one call on older kernels.
int open_by_components(int dir, std::string_view rel, int flags) {
    // Owns the folder reached so far, while `at` is the number to open below. At the start `at` is
    // the caller's dir, which held never owns and so never closes.
    UniqueFd held;
    int at = dir;
    size_t from = 0;
    for (;;) {
        const size_t slash = rel.find('/', from);
        const bool last = slash == std::string_view::npos;
        const std::string name(rel.substr(from, last ? std::string_view::npos : slash - from));
        // O_NOFOLLOW does not stop "..", which is a real folder, so without this test "a/../.."
        // would climb out of dir.
        if (is_dot_name(name)) {
            errno = EINVAL;
            return -1;
        }
        if (last) return ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        // An empty name comes from a doubled separator: "a//b" opens "a", skips the empty name and
        // opens "b" with the caller's flags.
        if (!name.empty()) {
            const int next = ::openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW);
            if (next < 0) return -1;
            held.reset(next);
            at = next;
        }
        from = slash + 1;
    }
}

int open_piece(int dir, const std::string& piece, int flags) {
    // Only -2 leads to the walk by names. A -1 is a real answer, such as a link in the way, and
    // keeps its errno.
    const int fd = openat2_beneath(dir, piece, flags);
    if (fd != -2) return fd;
    return open_by_components(dir, piece, flags);
}

bool owned_by_us(const struct stat& st) { return st.st_uid == ::geteuid(); }

}  // namespace

// The stored flag means "disabled", hence both negations: the first use_openat2(false) stores true
// and returns true, the earlier setting.
bool use_openat2(bool enabled) { return !g_openat2_disabled.exchange(!enabled); }

int open_beneath(int dir, std::string_view rel, int flags) {
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    if (rel.empty()) return ::openat(dir, ".", flags | O_CLOEXEC);
    if (rel.size() <= kPiece) return open_piece(dir, std::string(rel), flags);

    // Too long for one call: folders piece by piece, each piece below the one before.
    UniqueFd held;
    int at = dir;
    while (rel.size() > kPiece) {
        // Cuts at the last separator that leaves at most kPiece bytes. With a path of 5000 bytes
        // and that separator at 3800, the first piece has 3800 bytes and 1199 remain. With no
        // separator in reach a single name is too long to open at all.
        size_t cut = rel.rfind('/', kPiece);
        if (cut == std::string_view::npos || cut == 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int next = open_piece(at, std::string(rel.substr(0, cut)), kFolderFlags);
        if (next < 0) return -1;
        // The previous folder may be closed only now, since the piece just opened was looked up
        // below it.
        held.reset(next);
        at = next;
        rel.remove_prefix(cut + 1);
    }
    return open_piece(at, std::string(rel), flags);
}

UniqueFd open_folder_beneath(int dir, std::string_view rel) { return UniqueFd(open_beneath(dir, rel, kFolderFlags)); }

int set_folder_mode(int folder, mode_t mode) {
    if (::fchmod(folder, mode) == 0) return 0;
    // A descriptor opened for its path alone takes no fchmod: "." below it is the same folder,
    // and asks for search permission on it only.
    return ::fchmodat(folder, ".", mode, 0) == 0 ? 0 : errno;
}

int set_folder_times(int folder, const timespec times[2]) {
    if (::utimensat(folder, "", times, AT_EMPTY_PATH) == 0) return 0;
    // Kernels before 5.8 take no empty name: "." below the folder is the same folder.
    if (errno != EINVAL) return errno;
    return ::utimensat(folder, ".", times, 0) == 0 ? 0 : errno;
}

int set_folder_mode_at(int parent, const std::string& name, mode_t mode) {
    return ::fchmodat(parent, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

namespace {

// The mode giving the owner every bit when st is a folder of ours lacking some of `bits`.
std::optional<mode_t> owner_mode(const struct stat& st, mode_t bits) {
    // Nothing to do for a non-folder or when the bits are there already; a folder of another user
    // is left alone.
    if (!S_ISDIR(st.st_mode) || !owned_by_us(st) || (st.st_mode & bits) == bits) return std::nullopt;
    // Keeps set-id and sticky bits and drops the file type: 0555 becomes 0755, and 02500 becomes
    // 02700.
    return (st.st_mode & 07777) | S_IRWXU;
}

}  // namespace

void grant_owner(int folder, mode_t bits) {
    struct stat st;
    if (::fstat(folder, &st) != 0) return;
    if (const auto mode = owner_mode(st, bits)) set_folder_mode(folder, *mode);
}

void grant_owner_at(int parent, const std::string& name, mode_t bits) {
    struct stat st;
    // Works from the parent without opening the folder, which is the case this is for: a folder
    // whose own bits keep us from opening it.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (const auto mode = owner_mode(st, bits)) set_folder_mode_at(parent, name, *mode);
}

void ensure_owner_can_write(int folder) { grant_owner(folder, S_IWUSR | S_IXUSR); }

void remove_tree_at(int dir, const std::string& name, const std::string& path_text, const FolderId* spare) {
    struct stat st;
    const std::string top = join_path(path_text, name);
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        throw os_error(errno, top);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) throw os_error(errno, top);
        return;
    }

    // Post-order without recursion. Each frame holds its open folder while its entries go, and
    // opens its sub-folders one at a time: the frame below a frame is always its parent, and a
    // folder with many sub-folders costs one descriptor, not one per sub-folder.
    struct Frame {
        UniqueFd fd;
        std::string name;
        std::string path;
        // Set before the listing starts, so each folder is listed once, on the first visit to its
        // frame.
        bool listed = false;
        std::vector<std::string> subs;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto open_frame = [&](int parent, const std::string& n, const std::string& p) {
        // Opened for reading, unlike kFolderFlags, because the entries must be listed. O_NOFOLLOW
        // makes the open fail if a link has taken the folder's place since it was listed.
        int fd = ::openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            // A folder we own but may not read (the copy of a locked-down source folder).
            grant_owner_at(parent, n, S_IRWXU);
            fd = ::openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) throw os_error(errno, p);
        struct stat here;
        // Compared on the open descriptor, before the frame is pushed, so nothing inside the
        // spared folder has been touched. Siblings removed earlier stay removed.
        if (spare && ::fstat(fd, &here) == 0 && id_of(here) == *spare) {
            ::close(fd);
            throw BackupError("la cartella sorgente si trova qui: '" + p + "'");
        }
        Frame frame;
        frame.fd = UniqueFd(fd);
        frame.name = n;
        frame.path = p;
        stack.push_back(std::move(frame));
        // Unlinking entries takes write and search permission on the folder that holds them. The
        // number fd stays valid although its owner has moved into the stack.
        ensure_owner_can_write(fd);
    };
    open_frame(dir, name, top);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (!f.listed) {
            f.listed = true;
            for (const WalkEntry& e : list_folder_fd(f.fd.get(), f.path)) {
                if (e.type == EntryType::folder) {
                    f.subs.push_back(e.name);
                } else if (::unlinkat(f.fd.get(), e.name.c_str(), 0) != 0 && errno != ENOENT) {
                    throw os_error(errno, join_path(f.path, e.name));
                }
            }
        }
        if (f.next < f.subs.size()) {
            const std::string sub = f.subs[f.next++];
            const int fd = f.fd.get();
            const std::string p = join_path(f.path, sub);
            open_frame(fd, sub, p);  // may move the frames: f is not used after this
            continue;
        }
        // Reached when all sub-folders are gone. For top/{a, d/{b}}: a goes while top is listed, d
        // gets a frame, b goes, d is removed through top's descriptor, and top last through dir.
        const int parent = stack.size() > 1 ? stack[stack.size() - 2].fd.get() : dir;
        // Copied because pop_back destroys the frame that f refers to.
        const std::string n = f.name, p = f.path;
        stack.pop_back();
        if (::unlinkat(parent, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throw os_error(errno, p);
    }
}

std::string_view parent_part(std::string_view rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

std::string_view last_part(std::string_view rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

BackupTree::BackupTree(std::string root_path) : path_(std::move(root_path)) {
    root_.reset(::open(path_.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!root_) throw os_error(errno, path_);
}

std::string BackupTree::full(std::string_view rel) const {
    return path_below(path_, rel);
}

std::optional<struct stat> BackupTree::look(std::string_view rel) const {
    const Entry e = entry(rel);
    struct stat st;
    if (e.dir < 0 || ::fstatat(e.dir, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

UniqueFd BackupTree::make_folders(std::string_view rel, unsigned mode_bits) {
    UniqueFd whole = open_folder(rel);
    if (whole) {
        // An existing folder only gets owner access; mode_bits is not applied to it.
        ensure_owner_can_write(whole.get());
        return whole;
    }
    // Name by name from the root: make what is missing, replace what is no real folder.
    UniqueFd held(::fcntl(folder(), F_DUPFD_CLOEXEC, 0));
    // A copy of the root's descriptor, since held is replaced at each level and finally handed to
    // the caller, while root_ must stay open.
    if (!held) throw os_error(errno, path_);
    std::string done;
    size_t from = 0;
    while (from <= rel.size()) {
        size_t slash = rel.find('/', from);
        if (slash == std::string_view::npos) slash = rel.size();
        const std::string name(rel.substr(from, slash - from));
        const bool last = slash == rel.size();
        from = slash + 1;
        if (name.empty()) {
            if (last) break;
            continue;
        }
        done = done.empty() ? name : done + '/' + name;
        if (is_dot_name(name)) throw os_error(EINVAL, full(done));
        // A folder just made, or found made by someone else (EEXIST), is not taken on trust: the
        // loop goes round and opens it with O_NOFOLLOW. The sixth failed open gives up, so a name
        // that keeps changing cannot hold us here forever.
        for (int attempt = 0;; ++attempt) {
            int next = ::openat(held.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
            if (next >= 0) {
                held.reset(next);
                break;
            }
            int err = errno;
            if (attempt > 4) throw os_error(err, full(done));
            if (err == ENOTDIR || err == ELOOP) {
                ensure_owner_can_write(held.get());
                // Without AT_REMOVEDIR this removes a file or a link but never a folder.
                if (::unlinkat(held.get(), name.c_str(), 0) != 0 && errno != ENOENT) throw os_error(errno, full(done));
                err = ENOENT;
            }
            if (err != ENOENT) throw os_error(err, full(done));
            // The owner's bits are added so that the new folder can be filled: 0555 is asked for
            // as 0755, less the umask.
            const mode_t mode = last ? (mode_t(mode_bits) | S_IRWXU) : 0700;
            if (::mkdirat(held.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
                // Lacking permission on the parent is the one failure that granting can cure, so
                // it gets one more try.
                if (errno != EACCES) throw os_error(errno, full(done));
                ensure_owner_can_write(held.get());
                if (::mkdirat(held.get(), name.c_str(), mode) != 0 && errno != EEXIST) throw os_error(errno, full(done));
            }
        }
    }
    ensure_owner_can_write(held.get());
    return held;
}

namespace {

int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    // The kernel lacks the call or the file system lacks the flag; any other error is the answer.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    // The status is taken without following, so a link pointing nowhere counts as taken too.
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(from_dir, from, to_dir, to);
}

}  // namespace

MoveOutcome BackupTree::move(std::string_view from, std::string_view to, bool no_replace) {
    const Entry src = entry(from);
    if (src.dir < 0) throw os_error(errno, full(from));
    bool into_folder = false;
    const Entry dst = move_target(src, to, into_folder);
    // Going into a folder never replaces: moving "a/x" to the folder "b" aims at "b/x", and if
    // that exists the result is target_exists even without no_replace.
    const bool keep = no_replace || into_folder;
    // A rename changes both folders, so both need write permission.
    ensure_owner_can_write(src.dir);
    ensure_owner_can_write(dst.dir);
    const int rc = keep ? rename_no_replace_at(src.dir, src.name.c_str(), dst.dir, dst.name.c_str())
                        : ::renameat(src.dir, src.name.c_str(), dst.dir, dst.name.c_str());
    if (rc == 0) return MoveOutcome::moved;
    if (errno == EEXIST || errno == ENOTEMPTY) return MoveOutcome::target_exists;
    throw os_error(errno, full(from));
}

void BackupTree::remove_tree(std::string_view rel) {
    const Entry e = entry(rel);
    if (e.dir < 0) {
        // Only a missing parent counts as nothing there; a link or file in the way is an error.
        if (errno == ENOENT) return;
        throw os_error(errno, full(rel));
    }
    // remove_tree_at grants access on the folders it enters, not on the one holding the item.
    ensure_owner_can_write(e.dir);
    remove_tree_at(e.dir, e.name, full(parent_part(rel)));
}

}  // namespace salvadex
