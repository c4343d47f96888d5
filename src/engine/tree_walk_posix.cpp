// Iterative pre-order walk. An explicit stack keeps very deep trees off the call stack, and
// sub-folders are opened relative to their parent's descriptor, so paths longer than PATH_MAX
// and the cost of long path lookups do not matter. d_type spares a stat per entry.
#include "engine/tree_walk.h"

#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/backup_tree_posix.h"

namespace salvadex {

namespace {

// An open folder kept only while some of its sub-folders still wait to be opened.
struct FolderFd {
    int fd;
    int& live;  // descriptors this walk holds open
    FolderFd(int f, int& l) : fd(f), live(l) { ++live; }
    ~FolderFd() {
        ::close(fd);
        --live;
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
};

struct Pending {
    std::string path;
    std::shared_ptr<FolderFd> parent;  // null: opened from the start folder
    size_t name_at = 0;                // where the last component starts in path
};

EntryType type_of(int dirfd, const char* name, unsigned char d_type, bool& gone) {
    switch (d_type) {
        case DT_DIR: return EntryType::folder;
        case DT_REG: return EntryType::regular;
        case DT_LNK: return EntryType::symlink;
        case DT_UNKNOWN: break;
        default: return EntryType::special;
    }
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        gone = true;  // vanished between listing and looking
        return EntryType::special;
    }
    if (S_ISDIR(st.st_mode)) return EntryType::folder;
    if (S_ISREG(st.st_mode)) return EntryType::regular;
    if (S_ISLNK(st.st_mode)) return EntryType::symlink;
    return EntryType::special;
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

void add_entry(WalkedFolder& folder, int fd, const char* name, unsigned char d_type) {
    if (is_dot_or_dotdot(name)) return;
    bool gone = false;
    const EntryType t = type_of(fd, name, d_type, gone);
    if (gone) return;
    if (t == EntryType::folder) folder.dirs.emplace_back(name);
    else folder.files.push_back({name, t});
}

// Lists the open folder fd into folder; returns 0 or the errno of the failure. The
// descriptor stays open.
#ifdef __linux__
int list_entries(int fd, WalkedFolder& folder, std::vector<char>& buffer) {
    // getdents64 straight into a buffer of our own: no DIR, so no extra fstat/fcntl calls.
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) return errno;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
            add_entry(folder, fd, e->d_name, e->d_type);
            at += e->d_reclen;
        }
    }
}
#else
int list_entries(int fd, WalkedFolder& folder, std::vector<char>&) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        const int err = errno;
        if (own >= 0) ::close(own);
        return err;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        add_entry(folder, ::dirfd(dir), e->d_name, e->d_type);
    }
    ::closedir(dir);
    return err;
}
#endif

}  // namespace

WalkResult walk_tree(const std::string& top, const std::function<void(const WalkedFolder&)>& visit) {
    // The start folder may be a link to a folder: it is the user's choice of folder.
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        WalkResult result;
        result.root_listed = false;
        result.root_error = errno;
        return result;
    }
    const UniqueFd root(fd);
    return walk_tree_at(root.get(), top, visit);
}

WalkResult walk_tree_at(int top_fd, const std::string& top, const std::function<void(const WalkedFolder&)>& visit) {
    // A deep tree with siblings at every level would hold one descriptor per level; past this
    // many, sub-folders are opened from the start folder by their relative path instead.
    constexpr int kMaxHeld = 256;
    int held = 0;  // declared before the stack, whose entries count on it
    WalkResult result;
    std::vector<Pending> stack;
    stack.push_back({top, nullptr, 0});
    std::vector<char> buffer(64 * 1024);
    bool root = true;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const size_t rel_at = top.empty() || top.back() == '/' ? top.size() : top.size() + 1;

    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();

        int fd;
        if (root) fd = ::openat(top_fd, ".", kFlags);
        else if (p.parent) fd = ::openat(p.parent->fd, p.path.c_str() + p.name_at, kFlags | O_NOFOLLOW);
        else fd = open_beneath(top_fd, std::string_view(p.path).substr(rel_at), kFlags);
        p.parent.reset();

        WalkedFolder folder;
        folder.path = std::move(p.path);
        const int err = fd >= 0 ? list_entries(fd, folder, buffer) : errno;
        if (err != 0) {
            if (fd >= 0) ::close(fd);
            if (root) {
                result.root_listed = false;
                result.root_error = err;
            } else {
                result.unlisted.push_back(std::move(folder.path));
            }
            root = false;
            continue;
        }
        root = false;

        // Kept open for opening the sub-folders relative to it.
        std::shared_ptr<FolderFd> keep;
        if (folder.dirs.empty() || held >= kMaxHeld) ::close(fd);
        else keep = std::make_shared<FolderFd>(fd, held);

        visit(folder);

        const size_t name_at = folder.path.empty() || folder.path.back() == '/' ? folder.path.size()
                                                                                  : folder.path.size() + 1;
        for (auto d = folder.dirs.rbegin(); d != folder.dirs.rend(); ++d)
            stack.push_back({join_path(folder.path, *d), keep, name_at});
    }
    return result;
}

}  // namespace salvadex
