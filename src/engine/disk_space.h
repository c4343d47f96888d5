// How much room is left on the disk that holds a folder, asked of the open folder itself so that
// no name is looked up again (and no link followed) on the way. One file per platform:
// disk_space_posix.cpp (fstatvfs), disk_space_windows.cpp (the volume's size information).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/os_types.h"

namespace salvadex {

struct DiskSpace {
    std::uint64_t free_bytes = 0;   // what this user may still write
    std::uint64_t total_bytes = 0;
};

// nullopt, with the system's error, when the system cannot tell.
std::optional<DiskSpace> disk_space_of(FolderRef folder);

// The destination as the user named it, opened and asked; nullopt when it cannot be opened (an
// unplugged disk) or the system cannot tell.
std::optional<DiskSpace> destination_disk_space(const std::string& destination);

}  // namespace salvadex
