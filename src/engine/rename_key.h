// The key by which a renamed file is recognised: kind, size, modification time and a hash of
// its first 1024 bytes. Reading content is the costly part, so the key is built only for files
// that could possibly take part in a move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/change_scan.h"

namespace salvadex {

struct RenameKey {
    EntryType kind = EntryType::regular;  // a link never matches a file with the same bytes
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t head_hash = 0;

    bool operator==(const RenameKey&) const = default;
};

struct RenameKeyHash {
    size_t operator()(const RenameKey& k) const noexcept;
};

// Hash of the first 1024 bytes of a file (of all of them when shorter), or of a link's target;
// nullopt when it cannot be read. Never opens anything but a regular file, never blocks.
std::optional<uint64_t> hash_head(const std::string& path, EntryType type);

// How many files hash_head has read since the process started (a seam for tests).
long rename_content_reads();

struct CandidateKeys {
    std::vector<std::optional<RenameKey>> source;  // index-aligned with the source scan's files
    std::vector<std::optional<RenameKey>> backup;  // index-aligned with the backup scan's files
};

// Full keys for every file that could take part in a move; nullopt for the others. Files are
// grouped by (kind, size, mtime): a file whose group is missing on the other side can match
// nothing, and a group of exactly one source file and one backup file at the same relative
// path can produce no move whatever their hashes; neither is read. Every member of any other
// group found on both sides gets its full key, so a lookup by full key gives what keying every
// file would give. Left out: files whose status could not be read, special files (never
// copied), and backup files below a source folder that could not be listed (their originals
// may well still be there).
CandidateKeys candidate_keys(const TreeScan& source, const TreeScan& backup);

}  // namespace salvadex
