#include "engine/destination_abilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "engine/backup_tree_posix.h"

namespace salvadex {

namespace {

// A free temporary name in the folder, made as an empty file (fd >= 0) or, with fd_out null,
// only picked.
bool temp_file(int folder_fd, char (&name)[40], int* fd_out) {
    std::random_device rd;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::snprintf(name, sizeof name, ".salvadex-%06x.tmp", unsigned(rd()) & 0xffffffu);
        if (!fd_out) {
            struct stat st;
            if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return true;
            continue;
        }
        *fd_out = ::openat(folder_fd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (*fd_out >= 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// How a file of the folder can be given a second entry without copying its content: a clone of
// the probe file (fd, holding one byte), else a hard link to its entry `name`.
ShareKind probe_share(int folder_fd, int fd, const char* name) {
#ifdef __linux__
    char clone_name[40];
    int clone_fd = -1;
    if (temp_file(folder_fd, clone_name, &clone_fd)) {
        const bool cloned = ::ioctl(clone_fd, FICLONE, fd) == 0;
        ::close(clone_fd);
        ::unlinkat(folder_fd, clone_name, 0);
        if (cloned) return ShareKind::clone;
    }
#else
    (void)fd;
#endif
    char link_name[40];
    if (temp_file(folder_fd, link_name, nullptr) && ::linkat(folder_fd, name, folder_fd, link_name, 0) == 0) {
        ::unlinkat(folder_fd, link_name, 0);
        return ShareKind::hard_link;
    }
    return ShareKind::copy;
}

}  // namespace

DestinationAbilities probe_destination(FolderRef folder_fd) {
    DestinationAbilities out;
    struct stat before;
    if (::fstat(folder_fd, &before) != 0) return out;
    char name[40];
    int fd = -1;
    if (!temp_file(folder_fd, name, &fd)) return out;
    // One byte, so that a clone has a block to share.
    if (::write(fd, "s", 1) == 1) out.share = probe_share(folder_fd, fd, name);

    // An odd second and every nanosecond digit set: what comes back shows the step.
    constexpr int64_t kSec = 1'000'000'000LL;
    constexpr time_t kWhen = 1'700'000'001;
    constexpr long kNs = 123'456'789;
    const bool mode_set = ::fchmod(fd, 0641) == 0;
    const timespec times[2] = {{kWhen, kNs}, {kWhen, kNs}};
    const bool time_set = ::futimens(fd, times) == 0;
    ::close(fd);  // some file systems settle times only at close
    struct stat st;
    if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        out.keeps_mode = mode_set && (st.st_mode & 07777) == 0641;
        if (time_set) {
            const int64_t want = int64_t(kWhen) * kSec + kNs;
            const int64_t got = int64_t(st.st_mtim.tv_sec) * kSec + st.st_mtim.tv_nsec;
            const int64_t off = want > got ? want - got : got - want;
            for (const int64_t step : {int64_t(1), int64_t(100), int64_t(1000), int64_t(10000), int64_t(100000),
                                       int64_t(1000000), int64_t(10000000),
                                       int64_t(100000000), kSec, 2 * kSec, 60 * kSec}) {
                out.time_step_ns = step;
                if (off < step) break;
            }
        }
    }
    ::unlinkat(folder_fd, name, 0);
    // The folder's times go back as they were before the probe wrote in it: a backup folder's
    // times are its source folder's, and a later pass compares them.
    const timespec before_times[2] = {before.st_atim, before.st_mtim};
    set_folder_times(folder_fd, before_times);
    return out;
}

}  // namespace salvadex
