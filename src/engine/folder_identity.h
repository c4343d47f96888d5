// Which folder is which, told by device and inode: two spellings of one folder (a link, a bind
// mount, "..", a different letter case on some file systems) are the same folder, and a folder
// mounted somewhere lies inside the folder it is mounted in.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "engine/unique_fd.h"

namespace salvadex {

struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId&) const = default;
};

inline FolderId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A folder and every folder above it up to the root, the folder itself first.
using Lineage = std::vector<FolderId>;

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

// The lineage of the child `id` of the folder whose lineage is `parent`.
Lineage lineage_below(const Lineage& parent, FolderId id);

// True when the folder of `folder` is `other` or lies inside it.
bool lies_in(const Lineage& folder, FolderId other);

// True when either folder is the other or lies inside it.
inline bool nested(const Lineage& a, const Lineage& b) { return lies_in(a, b.front()) || lies_in(b, a.front()); }

// Throws BackupError("la cartella di destinazione coincide con la cartella sorgente o si trova
// al suo interno") when the destination is the source or lies inside it. A destination that does
// not exist yet is judged by its nearest existing folder, where it would be made.
void refuse_destination_in_source(const std::string& destination, const Lineage& source);

}  // namespace salvadex
