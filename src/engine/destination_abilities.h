// What a backup folder's file system keeps of a file: permission bits, and modification times
// to which precision. NTFS through ntfs-3g, exFAT, FAT and many network shares keep no
// permission bits or coarser times (on Windows: NTFS 100 ns, exFAT 10 ms, FAT 2 s, and no
// permission bits anywhere); a copy there must be judged up to date by what can be kept, or every
// pass would rewrite every file.
#pragma once

#include <cstdint>

#include "engine/os_types.h"

namespace salvadex {

// How a new backup folder takes an unchanged file from the previous one, best first: a clone
// shares the blocks yet stays a file of its own; a hard link is a second name of the same file.
enum class ShareKind : std::uint8_t { copy, clone, hard_link };

struct DestinationAbilities {
    bool keeps_mode = true;
    int64_t time_step_ns = 1;  // times closer than this are the same time there
    ShareKind share = ShareKind::copy;

    bool same_time(int64_t a, int64_t b) const { return (a > b ? a - b : b - a) < time_step_ns; }
};

// Learns the abilities by writing a temporary file in the open folder, giving it odd permission
// bits (POSIX) and an odd time, and reading them back; the folder's own times are put back
// afterwards. The probe file is also cloned and linked, to learn how unchanged files can be
// shared. A folder where nothing can be written keeps the strict defaults (on Windows
// keeps_mode is false either way).
DestinationAbilities probe_destination(FolderRef folder);

}  // namespace salvadex
