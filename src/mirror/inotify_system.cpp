#include "mirror/inotify_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "engine/folder_identity_posix.h"
#include "engine/unique_fd.h"

namespace salvadex {

namespace {

// A path's last component and the folder holding it, opened a part at a time: a folder deep
// enough for its path to pass the system's limit is still watched and listed.
struct Reached {
    UniqueFd folder;
    std::string name;
};

bool reach(const std::string& path, Reached& out) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    const std::string_view parent(path.data(), slash);
    UniqueFd folder;
    std::size_t at = 0;
    while (at < parent.size()) {
        std::size_t end = parent.size();
        if (end - at >= PATH_MAX - 1) {
            end = parent.rfind('/', at + PATH_MAX - 2);
            if (end == std::string_view::npos || end <= at) {
                errno = ENAMETOOLONG;  // one name longer than any folder can have
                return false;
            }
        }
        const std::string piece(parent.substr(at, end - at));
        UniqueFd next(::openat(folder ? folder.get() : AT_FDCWD, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) return false;
        folder = std::move(next);
        at = end;
        while (at < parent.size() && parent[at] == '/') ++at;
    }
    out.folder = std::move(folder);
    out.name = path.substr(slash + 1);
    return true;
}

UniqueFd open_folder(const std::string& path, bool follow_link) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.c_str(), flags));
    Reached r;
    if (!fd && errno == ENAMETOOLONG && reach(path, r)) fd.reset(::openat(r.folder.get(), r.name.c_str(), flags));
    return fd;
}

}  // namespace

KernelInotifySystem::KernelInotifySystem(int inotify_fd, InotifyAddWatch add_watch)
    : fd_(inotify_fd), add_watch_(add_watch) {}

int KernelInotifySystem::add_watch(const std::string& path, std::uint32_t mask) {
    const int wd = add_watch_(fd_, path.c_str(), mask);
    Reached r;
    if (wd >= 0 || errno != ENAMETOOLONG || !reach(path, r)) return wd;
    // The held folder's link in /proc leads to it whatever its path; the last component is then
    // looked up as usual (IN_DONT_FOLLOW still applies to it).
    const std::string via = "/proc/self/fd/" + std::to_string(r.folder.get()) + "/" + r.name;
    return add_watch_(fd_, via.c_str(), mask);
}

void KernelInotifySystem::remove_watch(int wd) { ::inotify_rm_watch(fd_, wd); }

std::optional<FolderId> KernelInotifySystem::folder_id(const std::string& path) {
    struct stat st;
    int rc = ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    Reached r;
    if (rc != 0 && errno == ENAMETOOLONG && reach(path, r))
        rc = ::fstatat(r.folder.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return id_of(st);
}

bool KernelInotifySystem::list_folder(const std::string& path, bool follow_link, std::vector<NotifierEntry>& entries) {
    UniqueFd fd = open_folder(path, follow_link);
    if (!fd) return false;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return false;
    fd.release();
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        NotifierEntry entry{name, false, {}};
        if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
            // The identity of a folder mounted here is its own, not the one readdir gives.
            struct stat st;
            if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (e->d_type == DT_DIR) continue;  // gone meanwhile; its deletion is reported
            } else if (S_ISDIR(st.st_mode)) {
                entry.is_folder = true;
                entry.id = id_of(st);
            }
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return true;
}

}  // namespace salvadex
