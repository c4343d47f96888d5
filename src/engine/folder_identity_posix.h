// Folder identities on POSIX: device and inode, read from a folder's status.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "engine/folder_identity.h"
#include "engine/unique_fd.h"

namespace salvadex {

static_assert(sizeof(dev_t) <= sizeof(FolderId::dev) && sizeof(ino_t) <= sizeof(FolderId::ino));

inline FolderId id_of(const struct stat& st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

// Opens the folder as the user named it (links followed: the name is the user's choice).
// Invalid, errno set, when it cannot be opened.
UniqueFd open_named_folder(const std::string& path);

// A folder opened as the user named it, with its status and lineage.
struct NamedFolder {
    UniqueFd fd;
    struct stat st;
    Lineage lineage;
};
// Throws BackupError naming path when it cannot be opened.
NamedFolder open_with_lineage(const std::string& path);

// The lineage of the open folder, found by going up through ".." from it, so that a folder
// reached through a mount leads up through the place it is mounted on. Throws BackupError
// (path_text names the folder in the message).
Lineage lineage_of(int folder, const std::string& path_text);

// Throws BackupError("la cartella di destinazione coincide con la cartella sorgente o si trova
// al suo interno") when the destination is the source or lies inside it. A destination that does
// not exist yet is judged by its nearest existing folder, where it would be made.
void refuse_destination_in_source(const std::string& destination, const Lineage& source);

}  // namespace salvadex
