// What a backup folder's file system keeps of a file's times on Windows: NTFS 100 ns, exFAT
// 10 ms, FAT 2 s; no file system keeps permission bits here.
#pragma once

#include <windows.h>

#include "engine/destination_abilities.h"

namespace salvadex {

// Learns the time step by writing a temporary file in the open folder, giving it an odd time and
// reading it back; the folder's own times are put back afterwards. A folder where nothing can
// be written keeps the strict step (keeps_mode is false either way).
DestinationAbilities probe_destination(HANDLE folder);

}  // namespace salvadex
