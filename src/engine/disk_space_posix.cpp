#include "engine/disk_space.h"

#include <sys/statvfs.h>

namespace salvadex {

std::optional<DiskSpace> disk_space_of(int folder) {
    struct statvfs st;
    if (::fstatvfs(folder, &st) != 0) return std::nullopt;
    // f_bavail, not f_bfree: the blocks kept for root are no room for this program's files.
    return DiskSpace{std::uint64_t(st.f_bavail) * st.f_frsize, std::uint64_t(st.f_blocks) * st.f_frsize};
}

}  // namespace salvadex
