// What the passes' support asks of the system, on POSIX.
#include "engine/pass_support.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/copy_file.h"

namespace salvadex {

// O_DIRECTORY makes the open fail with ENOTDIR on anything but a folder, so a returned descriptor
// is always a folder's.
UniqueFolder open_source_root(const std::string& source) {
    // The source folder itself may be reached through a link: it is the user's choice.
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw os_error(errno, source);
    return fd;
}

BackupError system_error_on(int err, const std::string& path) { return os_error(err, path); }

// The same number can mean different things on each side: EIO on the source refuses one item, on
// the backup it ends the run. Errors not named here are fatal.
ItemFault classify_item_fault(int err, ErrorSide side) {
    switch (side) {
        case ErrorSide::source:
            switch (err) {
                case ENOENT:
                // A folder on the way to the item was replaced by something else, so the item is
                // gone too.
                case ENOTDIR: return ItemFault::vanished;
                case EACCES:
                case EPERM:
                case EIO:
                case ENXIO:
                case ENODATA:
                case ELOOP:
                case ETXTBSY: return ItemFault::refused;
                default: return ItemFault::fatal;
            }
        case ErrorSide::backup:
            // A name or size this file system cannot hold, or a permission on one entry; EIO,
            // ENOSPC, EROFS and the like hit every item alike.
            switch (err) {
                case EINVAL:
                case EILSEQ:
                case ENAMETOOLONG:
                case EFBIG:
                case EACCES:
                case EPERM: return ItemFault::refused;
                default: return ItemFault::fatal;
            }
        case ErrorSide::unknown: break;
    }
    return ItemFault::fatal;
}

bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Takes over dir and closes it before returning or reporting a read error.
std::vector<WalkEntry> list_dir(DIR* dir, const std::string& path) {
    std::vector<WalkEntry> out;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is reset each turn because the calls below may have set it.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) break;
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        EntryType t = EntryType::special;
        unsigned char dt = e->d_type;
        // Some file systems do not give the type in the listing. The status is then asked without
        // following links, and an entry whose status cannot be had is left out.
        if (dt == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // DT_FIFO stands here for every remaining kind, which ends up as special.
            dt = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        if (dt == DT_DIR) t = EntryType::folder;
        else if (dt == DT_REG) t = EntryType::regular;
        else if (dt == DT_LNK) t = EntryType::symlink;
        out.push_back({n, t});
    }
    // Saved first, since closedir may change errno.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) throw os_error(err, path);
    return out;
}

}  // namespace

std::vector<WalkEntry> list_folder_fd(FolderRef fd, const std::string& path) {
    // Opening "." anew gives a separate read position: the listing starts at the beginning and
    // leaves the caller's descriptor open and unmoved. A successful fdopendir takes over own.
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        // Kept before close can overwrite it. When fdopendir fails, own still has to be closed
        // here.
        const int err = errno;
        if (own >= 0) ::close(own);
        throw os_error(err, path);
    }
    return list_dir(dir, path);
}

}  // namespace salvadex
