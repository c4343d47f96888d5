// The guard below every mirror operation: the mirror writes and deletes only inside the current
// backup folder, never in the source. Path texts cannot tell (a bind mount, a source inside the
// backup folder), so the folders on the way are told by device and inode.
#pragma once

#include <string_view>

#include "engine/backup_tree.h"
#include "engine/folder_id.h"

namespace salvadex {

// Whether going from the backup folder of `tree` down to rel meets the folder `source`: the
// backup folder itself, each folder that holds rel, and rel itself when it is a folder. Opened
// one name at a time without following a link; a name missing on the way ends the walk.
bool passes_through_source(const BackupTree& tree, std::string_view rel, const FolderId& source);
// The same from the backup folder already open.
bool passes_through_source(FolderRef backup_folder, std::string_view rel, const FolderId& source);

// The log line's beginning for a change left out because its copy would land in the source; the
// copy's path follows.
inline constexpr std::string_view kThroughSourceLine = "Modifica non riportata: la copia cadrebbe nella cartella sorgente: ";

// Whether the open folder is `source`.
bool is_source_folder(FolderRef folder, const FolderId& source);

}  // namespace salvadex
