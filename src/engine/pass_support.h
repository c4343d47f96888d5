// Pieces the full pass, the deletion reconciliation, the retention and the clean-up share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/tree_walk.h"

namespace salvadex {

// One walk of the source: the item list of the full pass and, from the same walk, the sets
// of relative paths the deletion reconciliation compares against.
struct SourceScan {
    struct Item {
        std::string rel;  // relative to the source root
        EntryType type;   // folder for visited sub-folders; special entries are kept for the sets
    };
    std::vector<Item> items;          // walk order: each visited folder, then its files
    std::vector<std::string> unlisted_rel;  // sub-folders that could not be listed
    // Views into items / unlisted_rel; built once the vectors are final.
    std::unordered_set<std::string_view> folders, files;
    std::unordered_set<std::string_view> unlisted;

    SourceScan() = default;
    SourceScan(const SourceScan&) = delete;  // the sets point into the vectors
    SourceScan& operator=(const SourceScan&) = delete;
};

// Walks source. A source root that cannot be listed throws BackupError: a pass must never
// take a vanished source for an empty one.
void scan_source(const std::string& source, SourceScan& scan);

// Backup items (full paths, walk order) that the scanned source no longer has. Nothing at or
// below a source folder that could not be listed is listed. Empty when backup_folder is missing.
std::pair<std::vector<std::string>, std::vector<std::string>> find_deletions(
    const SourceScan& scan, const std::string& backup_folder);

// The path of an item below root as the walk built it ("" for root itself).
std::string relative_to(const std::string& root, const std::string& path);

// Removes a file, link or whole folder tree without following links. Stops at the first
// failure, leaving what it had not removed yet, and throws BackupError naming the item.
void remove_tree(const std::string& path);

// Entries of one folder in listing order; throws BackupError when it cannot be listed.
std::vector<WalkEntry> list_folder(const std::string& path);

// True when something (anything, a broken link too) stands at path.
bool lexists(const std::string& path);

}  // namespace salvadex
