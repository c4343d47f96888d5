// The last resort for a folder whose removal keeps failing: what can be deleted is deleted, a
// file that resists is moved aside under its in-use name, and one that cannot even be renamed
// gets a marker file beside it, which the clean-up at the next start acts on.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "engine/backup_tree.h"

namespace salvadex {

// How a file is deleted from an open folder: 0, or the system's error number
// (engine/folder_entry.h's unlink_file_at by default).
using FileUnlink = std::function<int(FolderRef dir, const std::string& name)>;

struct ForcedDeletionHooks {
    std::function<void(const std::string&)> log;
    FileUnlink unlink_file;
    // The source folder, never entered nor removed; null when unknown.
    const FolderId* spare = nullptr;
};

// Walks the folder rel of tree bottom-up (each folder after all folders below it; a folder
// that cannot be opened or listed is passed over), never following a link: a link is deleted as
// the entry it is. Each file is first given what its deletion needs (a read-only attribute is
// lifted on Windows for the deletion alone: the file's other names keep it), and the owner is
// given write and search permission on each folder whose entries go (read as well on a folder
// that must be listed: POSIX); nothing is ever opened to others. Then removes the folder itself;
// when that fails, logs "Errore nella forzatura eliminazione: {error}" and throws the BackupError.
void force_delete_folder(const BackupTree& tree, std::string_view rel, const ForcedDeletionHooks& hooks);

// "{name}_in_uso_{seconds since the epoch}".
std::string in_use_name(const std::string& name, std::time_t now);

}  // namespace salvadex
