#include "engine/folder_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "engine/backup_tree_posix.h"
#include "engine/copy_file.h"

namespace salvadex {

namespace {

int64_t mtime_of(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec; }

// The folder rel of the backup takes the mode. One we may not search (its copied mode has no
// search bit for us) is set through its parent, never through a link standing there.
int set_mode(const BackupTree& tree, int dst, const std::string& rel, mode_t mode) {
    const int err = set_folder_mode(dst, mode);
    if (err != EACCES || rel.empty()) return err;
    const UniqueFd parent = tree.open_folder(parent_part(rel));
    return parent ? set_folder_mode_at(parent.get(), std::string(last_part(rel)), mode) : err;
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
        if (const int err = set_mode(tree, dst.get(), rel, s.st_mode & 07777); err != 0 && ours)
            throw os_error(err, tree.full(rel));
    }
    if (!can.same_time(mtime_of(s), mtime_of(d))) {
        const timespec times[2] = {s.st_atim, s.st_mtim};
        if (const int err = set_folder_times(dst.get(), times); err != 0 && ours && can.keeps_mode)
            throw os_error(err, tree.full(rel));
    }
}

}  // namespace salvadex
