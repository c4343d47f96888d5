// One walk of a folder tree with the status of every item, kept in memory so that the
// incremental pass can serve its change scan, both rename detections and the deletion test
// from a single walk of each tree instead of walking the trees once per step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/tree_walk.h"
#include "settings/date_time.h"

namespace salvadex {

enum class ScanDepth {
    names,        // names and kinds only
    status,       // plus size and modification time of every file
    status_birth  // plus creation time of every file and folder
};

struct ScannedFile {
    std::string rel;  // relative to the scanned root
    EntryType type = EntryType::regular;
    int stat_errno = 0;  // 0 when size and mtime were read
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    std::optional<int64_t> birth_ns;  // nullopt when unknown
};

struct ScannedFolder {
    std::string rel;
    std::optional<int64_t> birth_ns;
};

struct TreeScan {
    std::string top;
    bool exists = false;       // the root is there and is a folder
    bool root_listed = false;  // the root could be listed
    int root_errno = 0;        // why the root is missing or could not be listed
    std::vector<ScannedFolder> folders;  // visited folders below the root, walk order
    std::vector<std::string> unlisted;   // relative paths of folders whose listing failed
    std::vector<ScannedFile> files;      // walk order

    std::string full(const std::string& rel) const { return join_path(top, rel); }
};

TreeScan scan_tree(const std::string& top, ScanDepth depth);

// Relative paths of every folder below the root: the visited ones and those that could not
// be listed (they still stand by name in their parent).
std::unordered_set<std::string> folder_set(const TreeScan& scan);
std::unordered_set<std::string> file_set(const TreeScan& scan);

// True when rel is one of the folders in `unlisted` or lies below one of them.
bool below_unlisted(const std::string& rel, const std::vector<std::string>& unlisted);

// Nanoseconds since the epoch, to compare with file times at their full precision.
int64_t to_ns(TimePoint t);

}  // namespace salvadex
