// Search by part of a name, letter case aside, across every backup folder of a destination: each
// path found, with the folders that hold it. Files deleted from the source long ago are found as
// any other, as long as a backup folder holds them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recover/backup_folders.h"
#include "recover/work_hooks.h"

namespace salvadex::recover {

// The paths found so far and which folders hold each, kept compact (tens of bytes a path beside
// the path itself): a search may find every file of a large tree.
class SearchResults {
public:
    explicit SearchResults(size_t folders) : words_((folders + 63) / 64) {}

    // The id of rel, added when new (added tells).
    uint32_t add(std::string_view rel, bool& added);
    // Notes that folder (its index in the folder list) holds path id.
    void hold(uint32_t id, size_t folder) { masks_[size_t(id) * words_ + folder / 64] |= uint64_t(1) << (folder % 64); }

    size_t size() const { return ends_.size(); }
    std::string_view path(uint32_t id) const {
        const uint32_t from = id == 0 ? 0 : ends_[id - 1];
        return std::string_view(paths_).substr(from, ends_[id] - from);
    }
    // The folders holding path id, as indexes of the folder list: newest first.
    std::vector<size_t> folders_of(uint32_t id) const;
    // Every id, by path.
    std::vector<uint32_t> by_path() const;

private:
    void grow();

    size_t words_;
    std::string paths_;               // every path, one after the other
    std::vector<uint32_t> ends_;      // where each path ends in paths_
    std::vector<uint64_t> masks_;     // words_ words a path: one bit a folder
    std::vector<uint32_t> slots_;     // open addressing: id + 1, 0 for a free slot
};

// What one step of a search found, for a window to show at once: the paths first seen now (with
// their ids) and the ids of every path found that `folder` holds, among what this batch reports.
// A path's folders come in several batches, not in time order: folder is an index of the folder
// list, which is newest first.
struct SearchBatch {
    size_t folder = 0;
    std::vector<std::pair<uint32_t, std::string>> new_paths;
    std::vector<uint32_t> held;
};

struct SearchOutcome {
    bool stopped = false;
    // Folders that could not be searched (removed meanwhile, unreadable), a message each.
    std::vector<std::string> problems;
};

// Searches every folder of `folders` (list_backup_folders of the same destination) for names
// holding text, letter case aside, into results; each batch goes to on_batch as soon as found
// (a batch every tenth of a second at most while a folder is searched, and one at its end).
// Folders that no longer change are searched through their name listings (name_listing.h),
// written by the first search that walks them; the current one, the newest and one whose run is
// under way are walked. Program temporary files (copies in flight) are never found. Throws
// RecoverError when the destination cannot be opened.
SearchOutcome search_backups(const RecoverSetup& setup, const std::vector<BackupFolder>& folders, std::string_view text,
                             SearchResults& results, const WorkHooks& hooks,
                             const std::function<void(SearchBatch&&)>& on_batch = {});

// Whether a folder no longer changes, so that its name listing may be trusted (see above).
bool folder_is_settled(FolderRef dest, const std::vector<BackupFolder>& folders, size_t index);

}  // namespace salvadex::recover
