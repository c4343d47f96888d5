// Opening a folder as the user named it (the source, the destination) and finding where it lies:
// its identity and the identities of every folder above it (folder_id.h). Each platform has its
// own file: folder_identity_posix.cpp walks up through "..", folder_identity_windows.cpp through
// the final path the system reports for the folder's handle.
#pragma once

#include <optional>
#include <string>

#include "engine/folder_id.h"
#include "engine/os_types.h"

namespace salvadex {

// Opens the folder as the user named it (links followed: the name is the user's choice), at any
// length. Invalid, with the system's error (errno, or GetLastError on Windows), when it cannot
// be opened or is no folder.
UniqueFolder open_named_folder(const std::string& path);

// A folder opened as the user named it, with its identity and lineage.
struct NamedFolder {
    UniqueFolder folder;
    FolderId id;
    Lineage lineage;
};
// Throws BackupError naming path when it cannot be opened.
NamedFolder open_with_lineage(const std::string& path);

// The lineage of the open folder. A folder reached through a mount leads up through the place
// it is mounted on, so it lies inside that folder. Throws BackupError (path_text names the folder
// in the message).
Lineage lineage_of(FolderRef folder, const std::string& path_text);

// The identity of the open folder; nullopt, with the system's error, when it cannot be told.
std::optional<FolderId> id_of_folder(FolderRef folder);

// Throws BackupError("la cartella di destinazione coincide con la cartella sorgente o si trova
// al suo interno") when the destination is the source or lies inside it. A destination that does
// not exist yet is judged by its nearest existing folder, where it would be made.
void refuse_destination_in_source(const std::string& destination, const Lineage& source);

}  // namespace salvadex
