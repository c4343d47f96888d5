// A backup folder takes the permission bits and times of its source folder once a pass has put
// everything in it: a private source folder must not become readable by others in the backup.
#pragma once

#include <string>

#include "engine/backup_tree.h"
#include "engine/destination_abilities.h"

namespace salvadex {

// Gives the backup folder rel ("" is the backup folder itself) the permission bits (where the
// file system keeps them; Windows has none), access and modification times of the source folder
// rel below source_root, where the times differ by the destination's time step or more. A
// folder missing on either side, or a link in rel, is left alone: the next pass reconciles it.
// Throws BackupError when a change that the backup's file system can keep fails.
void match_folder(FolderRef source_root, const BackupTree& tree, const std::string& rel, const DestinationAbilities& can);

}  // namespace salvadex
