// What a backup folder's file system keeps of a file: permission bits, and modification times
// to which precision. NTFS through ntfs-3g, exFAT, FAT and many network shares keep no
// permission bits or coarser times; a copy there must be judged up to date by what can be kept,
// or every pass would rewrite every file.
#pragma once

#include <cstdint>

namespace salvadex {

struct DestinationAbilities {
    bool keeps_mode = true;
    int64_t time_step_ns = 1;  // times closer than this are the same time there

    bool same_time(int64_t a, int64_t b) const { return (a > b ? a - b : b - a) < time_step_ns; }
};

// Learns the abilities by writing a temporary file in the open folder, giving it odd permission
// bits and an odd time, and reading them back. A folder where nothing can be written keeps the
// strict defaults.
DestinationAbilities probe_destination(int folder_fd);

}  // namespace salvadex
