// Pieces the full pass, the deletion reconciliation, the retention and the clean-up share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/backup_error.h"
#include "engine/os_types.h"
#include "engine/tree_walk.h"

namespace salvadex {

class BackupTree;

// One walk of the source: the item list of the full pass, kept compact because it holds every
// item of the tree at once. Each item stores its name once, in a shared arena, with the index of
// its parent folder; paths are rebuilt when needed. The same list answers the deletion
// reconciliation, folder by folder, through an index sorted by (parent, name). Relative paths
// take '/' between names on every platform.
class SourceScan {
public:
    static constexpr uint32_t kRoot = UINT32_MAX;  // parent of the items directly in the root
    static constexpr uint8_t kUnlisted = 1;        // a sub-folder that could not be listed
    static constexpr uint8_t kInBackup = 2;        // a folder the backup folder already has
    static constexpr uint8_t kMadeEmpty = 4;       // a folder this pass made, so empty when made
    static constexpr uint8_t kRefused = 8;         // a folder the backup could not make: passed
                                                   // over with everything in it

    struct Item {
        uint32_t parent;    // item index of the parent folder, or kRoot
        uint32_t name_at;   // offset of the name in the arena
        uint16_t name_len;
        EntryType type;     // folder for sub-folders; special entries are kept for the lookup
        uint8_t flags = 0;
    };

    // Walk order: each visited folder, then its files; folders that could not be listed follow
    // at the end (they are no entries of the pass, but they stand in their parent).
    std::vector<Item> items;
    std::vector<std::string> unlisted_rel;  // relative paths of those folders, walk order
    bool backup_root_empty = false;         // the backup folder held nothing when compared

    std::string_view name(uint32_t i) const { return {names_.data() + items[i].name_at, items[i].name_len}; }
    // Relative path of item i, or "" for kRoot.
    std::string rel(uint32_t i) const;
    // The item of parent's entry called name, or kRoot when it has none.
    uint32_t find(uint32_t parent, std::string_view name) const;

    void add(uint32_t parent, std::string_view name, EntryType type, uint8_t flags = 0);

    // Whether the pass copies item i: no special entry, no folder it could not list, nothing in
    // a folder the backup refused. Parents come before their items, so a refusal marked on a
    // folder reaches the items below it as the pass goes down the list.
    bool passed_over(uint32_t i) const {
        const Item& item = items[i];
        return item.type == EntryType::special || (item.flags & (kUnlisted | kRefused)) ||
               (item.parent != kRoot && (items[item.parent].flags & kRefused));
    }

    SourceScan() = default;
    SourceScan(const SourceScan&) = delete;
    SourceScan& operator=(const SourceScan&) = delete;

private:
    std::string names_;
    mutable std::vector<uint32_t> by_parent_;  // built on the first lookup
};

// The source folder, open for reading; throws BackupError when it cannot be opened.
UniqueFolder open_source_root(const std::string& source);

// Walks the open source folder (source is its path text). A source root that cannot be listed
// throws BackupError: a pass must never take a vanished source for an empty one.
void scan_source(FolderRef source_folder, const std::string& source, SourceScan& scan);

// Backup items (relative paths, files then folders, walk order) that the scanned source no
// longer has. Nothing at or below a source folder that could not be listed is listed.
// Marks the source folders that the backup folder already has (kInBackup).
std::pair<std::vector<std::string>, std::vector<std::string>> find_deletions(SourceScan& scan,
                                                                            const BackupTree& tree);

// The path of an item below root as the walk built it ("" for root itself), with the platform's
// separator.
std::string relative_to(const std::string& root, const std::string& path);

// Entries of an open folder (any descriptor of it) in listing order; throws BackupError when it
// cannot be listed. path is its text, for messages.
std::vector<WalkEntry> list_folder_fd(FolderRef folder, const std::string& path);

// The failure for the system's error number err (errno, or the Win32 error code) on path.
BackupError system_error_on(int err, const std::string& path);

// What a failure on one item of a pass means for the run.
enum class ItemFault {
    vanished,  // the source item is gone since it was listed: the backup does not need it
    refused,   // this item alone cannot be read or held by the backup: skip it, count it, go on
    fatal,     // the backup as a whole failed (full disk, lost device) or the cause is unknown
};

// Sorts the system's error err (errno, or the Win32 error code) by the side that failed.
ItemFault classify_item_fault(int err, ErrorSide side);

// Whether entry name of the source folder dir is gone, or dir itself (dir invalid, with dir_err
// the error of its opening): what tells a vanished item from one that failed.
bool entry_gone(const UniqueFolder& dir, int dir_err, const std::string& name);

// The temporary name a copy writes before its rename into place (".salvadex-" + letters, digits
// or '-' + ".tmp"): a copy in flight, or one cut off by a kill, never an item of the source's.
// No reconciliation removes such a file; the start-up clean-up takes the leftovers.
bool is_program_temporary_name(std::string_view name);
// A new random name of that shape (".salvadex-" + six letters or digits + ".tmp"), short enough to
// fit beside a name that takes all 255 bytes.
std::string new_program_temporary_name();

// True when something (anything, a broken link too) stands at path.
bool lexists(const std::string& path);

}  // namespace salvadex
