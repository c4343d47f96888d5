// Rename detection over the two scans of the incremental pass. The moves are made inside the
// backup folder as they are found, from the backup folder's root, never through a link.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/backup_tree.h"
#include "engine/change_scan.h"
#include "engine/destination_abilities.h"
#include "engine/tree_compare.h"

namespace salvadex {

using RenameRecords = std::vector<std::pair<std::string, std::string>>;  // (old rel, new rel)

// Files: a backup file the source no longer has at its place (an origin) is moved to the place
// of a source file without a copy (a target) when both have the same key, the last one met
// deciding among equal keys, and only once their whole contents are found equal: equal keys can
// come from different files (archives unpacked together share sizes, times and headers).
// Folders made for the moves are added to `made` (relative paths).
RenameRecords move_renamed_files(const ScannedTree& source, FolderRef source_root, const ScannedTree& backup,
                                 BackupTree& tree, const TreeDifferences& diff, const DestinationAbilities& can,
                                 std::vector<std::string>& made);

// Folders: when as many folders are only in the backup as are only in the source (folders made
// by the file moves no longer count), each old one is moved to the first new name that takes it.
RenameRecords move_renamed_folders(const TreeDifferences& diff, const std::vector<std::string>& made,
                                   BackupTree& tree);

}  // namespace salvadex
