#include "engine/folder_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>

#include "engine/backup_tree_posix.h"
#include "engine/copy_file.h"

namespace salvadex {

namespace {

int64_t mtime_of(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec; }

// The folder the descriptor holds takes the times; "." below it is that folder, and its /proc
// name is left for a folder we may not read. Neither can be a link put at its name meanwhile.
int set_times(int fd, const struct stat& like) {
    const timespec times[2] = {like.st_atim, like.st_mtim};
    if (const UniqueFd readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); readable)
        return ::futimens(readable.get(), times) == 0 ? 0 : errno;
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::utimensat(AT_FDCWD, proc, times, 0) == 0 ? 0 : errno;
}

}  // namespace

void match_folder(int source_root, const BackupTree& tree, const std::string& rel, const DestinationAbilities& can) {
    const UniqueFolder src = open_folder_beneath(source_root, rel);
    const UniqueFd dst = tree.open_folder(rel);
    struct stat s, d;
    if (!src || !dst || ::fstat(src.get(), &s) != 0 || ::fstat(dst.get(), &d) != 0) return;
    // A folder someone else made (a shared disk) cannot be given our bits or times; its content
    // is what the backup is for.
    const bool ours = d.st_uid == ::geteuid() || ::geteuid() == 0;
    if (can.keeps_mode && (s.st_mode & 07777) != (d.st_mode & 07777)) {
        if (const int err = set_folder_mode(dst.get(), s.st_mode & 07777); err != 0 && ours)
            throw os_error(err, tree.full(rel));
    }
    if (!can.same_time(mtime_of(s), mtime_of(d))) {
        if (const int err = set_times(dst.get(), s); err != 0 && ours && can.keeps_mode)
            throw os_error(err, tree.full(rel));
    }
}

}  // namespace salvadex
