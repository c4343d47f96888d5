// A backup folder takes the permission bits and times of its source folder once a pass has put
// everything in it: a private source folder must not become readable by others in the backup.
#pragma once

#include <string>

#include "engine/backup_tree.h"
#include "engine/destination_abilities.h"

namespace salvadex {

// Gives the backup folder rel the permission bits (where the file system keeps them), access
// and modification times of the source folder rel. A folder missing on either side is left
// alone: the next pass reconciles it. Throws BackupError when a change that the backup's file
// system can keep fails.
void match_folder(int source_root, const BackupTree& tree, const std::string& rel, const DestinationAbilities& can);

}  // namespace salvadex
