// Rename detection over trees already scanned, so that one walk of each tree can serve the
// whole incremental pass. The moves are made inside the backup folder as they are found.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/change_scan.h"

namespace salvadex {

using RenameRecords = std::vector<std::pair<std::string, std::string>>;  // (old rel, new rel)

struct RenameStep {
    RenameRecords records;
    bool touched = false;  // something was made or moved in the backup folder
};

// Files: `backup` needs ScanDepth::status.
RenameStep move_renamed_files(const TreeScan& source, const TreeScan& backup);
// Folders: any depth will do.
RenameStep move_renamed_folders(const TreeScan& source, const TreeScan& backup);

}  // namespace salvadex
