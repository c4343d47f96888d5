// The key by which a renamed file is recognised: kind, size, modification time and a hash of
// its first 1024 bytes. Reading content is the costly part, so keys are made only for the two
// ends of possible renames, and only where kind, size and time already agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/change_scan.h"
#include "engine/destination_abilities.h"
#include "engine/os_types.h"

namespace salvadex {

struct RenameKey {
    EntryType kind = EntryType::regular;  // a link never matches a file with the same bytes
    uint64_t size = 0;
    int64_t time_slot = 0;  // modification time in the backup's time steps
    uint64_t head_hash = 0;

    bool operator==(const RenameKey&) const = default;
};

struct RenameKeyHash {
    size_t operator()(const RenameKey& k) const noexcept;
};

// Hash of the first 1024 bytes of the file `name` in the open folder dir (of all of them when
// shorter), or of a link's target; nullopt when it cannot be read. Never opens anything but a
// regular file, never blocks, never follows a link. On Windows a link (any reparse point) is not
// keyable: nullopt, so it is never taken for a renamed file.
std::optional<uint64_t> hash_head(FolderRef dir, const std::string& name, EntryType type);

// How many heads hash_head has read since the process started (a seam for tests).
long rename_content_reads();

// True when the two items (regular files, or links on POSIX) hold the same bytes, read whole.
// False when either cannot be read.
bool same_content(FolderRef dir_a, const std::string& a, FolderRef dir_b, const std::string& b, EntryType type);

// Full keys for `nodes` of tree (opened at root), aligned with them; nullopt where the item
// cannot be read or is no regular file or link (no regular file on Windows). `wanted` tells
// which to key at all.
std::vector<std::optional<RenameKey>> keys_of(const ScannedTree& tree, FolderRef root, const std::vector<uint32_t>& nodes,
                                              const std::vector<bool>& wanted, const DestinationAbilities& can);

// The key's first three parts, which need no read.
RenameKey quick_key(const ScannedTree::Node& n, const DestinationAbilities& can);

}  // namespace salvadex
