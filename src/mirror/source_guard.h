// The guard below every mirror operation: the mirror writes and deletes only inside the current
// backup folder, never in the source. Path texts cannot tell (a bind mount, a source inside the
// backup folder), so the folders on the way are told by device and inode.
#pragma once

#include <optional>
#include <string_view>

#include "engine/backup_tree.h"
#include "engine/folder_id.h"

namespace salvadex {

// The way from the backup folder down to rel, walked once: the folders that hold rel are opened
// one name at a time without following a link, each told by its identity, and rel itself is
// looked at as the entry it is. An operation then acts in `holder` without opening it again.
struct GuardedPlace {
    // The backup folder, a folder holding rel, or rel itself (a folder) is the source folder.
    bool through_source = false;
    // The folder that holds rel (the backup folder itself, or `owned`); kNoFolder when one on the
    // way is missing, a link or no folder (nothing of the source lies beyond it).
    UniqueFolder owned;
    FolderRef holder = kNoFolder;
    // What stands at rel, when the holder is open and something is there.
    std::optional<ItemStatus> status;
};
GuardedPlace walk_guarded(FolderRef backup_folder, std::string_view rel, const FolderId& source);

// Whether going from the backup folder of `tree` down to rel meets the folder `source`.
bool passes_through_source(const BackupTree& tree, std::string_view rel, const FolderId& source);

// The log line's beginning for a change left out because its copy would land in the source; the
// copy's path follows.
inline constexpr std::string_view kThroughSourceLine = "Modifica non riportata: la copia cadrebbe nella cartella sorgente: ";

}  // namespace salvadex
