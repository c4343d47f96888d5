// Which folder is which, told by the file system's own identity of it (device and inode on POSIX,
// volume serial number and 64-bit file index on Windows): two spellings of one folder (a link, a
// bind mount, "..", a different letter case on some file systems) are the same folder, and a
// folder mounted somewhere lies inside the folder it is mounted in. How an identity is read is
// each platform's; opening folders by the user's names and finding their lineage is
// folder_identity.h's.
#pragma once

#include <cstdint>
#include <vector>

namespace salvadex {

// Wide enough on every platform: Windows' file index has 64 bits (mingw's ino_t only 16).
struct FolderId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FolderId&) const = default;
};

// A folder and every folder above it up to the root, the folder itself first.
using Lineage = std::vector<FolderId>;

// The lineage of the child `id` of the folder whose lineage is `parent`.
Lineage lineage_below(const Lineage& parent, FolderId id);

// True when the folder of `folder` is `other` or lies inside it.
bool lies_in(const Lineage& folder, FolderId other);

// True when either folder is the other or lies inside it.
inline bool nested(const Lineage& a, const Lineage& b) { return lies_in(a, b.front()) || lies_in(b, a.front()); }

}  // namespace salvadex
