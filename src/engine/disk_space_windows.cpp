/*
 * Reads the free and total bytes of the volume behind an open folder handle.
 */
#include "engine/disk_space.h"

#include "engine/nt_open_windows.h"

namespace salvadex {

std::optional<DiskSpace> disk_space_of(HANDLE folder) {
    std::uint64_t free_bytes = 0, total_bytes = 0;
    const DWORD err = nt::volume_space(folder, free_bytes, total_bytes);
    // The error arrives as a return value; callers expect it in GetLastError.
    if (err != ERROR_SUCCESS) {
        ::SetLastError(err);
        return std::nullopt;
    }
    return DiskSpace{free_bytes, total_bytes};
}

}  // namespace salvadex
