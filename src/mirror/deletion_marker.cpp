/*
 * Puts a deletion marker in place by a full write under a temporary name and a rename, and takes a
 * marker away once a fresh copy has made it stale. Both functions build the marker's name from the
 * same suffix.
 */
#include "mirror/deletion_marker.h"

#include <atomic>
#include <ctime>
#include <optional>
#include <random>

#include "engine/deletion_marker_text.h"
#include "engine/folder_entry.h"

namespace salvadex {

namespace {

// Tells this process's temporary names from those of others (and from leftovers of earlier
// runs) together with the counter; a name already taken is passed over anyway.
unsigned process_token() {
    static const unsigned token = std::random_device{}() % 1'000'000'000u;
    return token;
}

}  // namespace

int write_deletion_marker(FolderRef dir, const std::string& name, const std::string& full_path) {
    const std::string text = deletion_marker_text(full_path, std::time(nullptr));
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    for (int attempt = 0;; ++attempt) {
        tmp = ".salvadex-" + std::to_string(process_token()) + "-" + std::to_string(counter++) + ".tmp";
        const int err = write_new_file_at(dir, tmp, {text});
        if (err == 0) break;
        // Only a taken name is worth another try, with the next counter value; attempts 0 to 101
        // make at most 102 tries.
        if (err != already_exists_error() || attempt > 100) return err;
    }
    const int err = rename_entry_at(dir, tmp, name + kDeletionMarkerSuffix, true);
    if (err != 0) remove_entry_at(dir, tmp, false);
    return err;
}

void drop_stale_deletion_marker(FolderRef source_dir, FolderRef target_dir, const std::string& name) {
    const std::string marker = name + kDeletionMarkerSuffix;
    // No status can also mean that the look failed, so the marker goes only when the error of the
    // source look, read right after it, says missing.
    if (const std::optional<ItemStatus> st = status_at(target_dir, marker); st && !item_is_folder(*st) &&
                                                                          !status_at(source_dir, marker) &&
                                                                          is_missing_error(last_system_error()))
        (void)remove_entry_at(target_dir, marker, false);
}

}  // namespace salvadex
