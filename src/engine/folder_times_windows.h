// A backup folder takes the times of its source folder once a pass has put everything in it
// (writing in a folder sets its modification time). Both are reached through folder handles.
#pragma once

#include <windows.h>

#include <string>

#include "engine/destination_abilities.h"

namespace salvadex {

// Gives the backup folder rel below backup_root the modification and access times of the source
// folder rel below source_root ("" is the root itself), where they differ by the destination's
// time step or more. A folder missing on either side, or a reparse point in rel, is left alone:
// the next pass reconciles it. backup_path (the backup folder's own path) is only used for
// messages. Throws BackupError when the times cannot be set.
void match_folder(HANDLE source_root, HANDLE backup_root, const std::string& rel,
                  const std::string& backup_path, const DestinationAbilities& can);

}  // namespace salvadex
