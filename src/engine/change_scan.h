// One walk of a folder tree with the status of every item, held compactly: the incremental pass
// walks the source and the backup folder once each (at the same time, on two threads) and
// answers its change scan, its comparison of source and copy, its rename detection and its
// deletion test from these two walks. An item costs 32 bytes plus its name, in storage that grows
// by chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chunked.h"
#include "engine/os_types.h"
#include "engine/tree_walk.h"
#include "settings/date_time.h"

namespace salvadex {

class SeenListing;  // backup_records.h

class ScannedTree {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    // Node flags.
    static constexpr uint8_t kStatFailed = 1;  // its status could not be read (the error in size)
    static constexpr uint8_t kBornAfter = 2;   // made after the time given to the scan
    static constexpr uint8_t kUnlisted = 4;    // a folder whose listing failed
    static constexpr uint8_t kSeenChanged = 8; // a file whose change stamp differs from the one
                                               // the last run saw behind its copy

    struct Node {
        uint32_t name_at;
        uint16_t name_len;
        EntryType type;
        uint8_t flags;
        uint32_t sub;  // folders: the folder record of their content (kNone when not visited)
        // POSIX: the permission bits. Windows: the attribute bits a copy keeps (read-only,
        // hidden, system, archive, not-content-indexed).
        uint16_t mode;
        int64_t mtime_ns;
        uint64_t size;  // kStatFailed: the errno of the failed look
    };
    // A visited folder: its entries are nodes [first, first + count), in listing order.
    struct Folder {
        uint32_t node;  // kNone for the start folder
        uint32_t first;
        uint32_t count;
    };

    std::string top;
    bool exists = false;       // the start folder is there and is a folder
    bool root_listed = false;  // and could be listed
    int root_errno = 0;        // why not: errno, or the Win32 error code
    uint16_t root_mode = 0;
    int64_t root_mtime_ns = 0;

    ChunkedVector<Node> nodes;    // folder by folder in visit order (pre-order), so file nodes
                                  // in index order are the walk order
    std::vector<Folder> folders;  // visit order; folders[0] is the start folder

    std::string_view name(uint32_t node) const { return name(nodes[node]); }
    std::string_view name(const Node& n) const { return names_.view(n.name_at, n.name_len); }
    // Relative paths ("" for the start folder), '/' between names on every platform.
    std::string folder_rel(uint32_t folder) const;
    // The next sub-folder node of folder record `folder` from entry `cursor` on, in listing order,
    // moving the cursor past it; kNone when there is none left.
    uint32_t next_subfolder(uint32_t folder, uint32_t& cursor) const;
    std::string node_rel(uint32_t node) const;
    // The full path text of rel, with the platform's separator.
    std::string full(const std::string& rel) const;

    void add_name(Node& n, std::string_view name);
    size_t bytes() const;  // what the scan holds, for the benchmark

private:
    uint32_t folder_of(uint32_t node) const;
    NameArena names_;
};

struct ScanOptions {
    bool birth = false;               // read creation times and set kBornAfter
    std::optional<int64_t> after_ns;  // kBornAfter threshold; absent: every item counts as born after
    // A source: what the last completed run saw (null: nothing). With either set, each regular
    // file is looked up by where it stands, its size and time: a different stamp flags it
    // kSeenChanged, the same one marks the entry matched; a file with no entry goes into
    // `unseen` with its stamp.
    SeenListing* seen = nullptr;
    SeenListing* unseen = nullptr;
};

// For the platforms' scans: looks the regular file n, standing at `path` (path_hash) with the
// change stamp `stamp`, up in options.seen and flags or notes it as ScanOptions says.
void look_up_seen(const ScanOptions& options, ScannedTree::Node& n, uint64_t path, uint64_t stamp);

// Walks top (a link at top itself is followed: it is the user's folder; nothing below is).
ScannedTree scan_tree(const std::string& top, const ScanOptions& options);
// The same from an open start folder (top is its text, for messages and paths).
// Links (on Windows every reparse point) below it are typed symlink and never entered; a folder
// that cannot be opened or listed is flagged kUnlisted.
ScannedTree scan_tree_at(FolderRef top_folder, const std::string& top, const ScanOptions& options);

// Nanoseconds since the epoch, to compare with file times at their full precision.
int64_t to_ns(TimePoint t);

}  // namespace salvadex
