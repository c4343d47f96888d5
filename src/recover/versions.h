// The versions of one path: every backup folder that holds it, newest first, and which of them
// hold the same content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/folder_id.h"
#include "recover/backup_folders.h"
#include "recover/work_hooks.h"

namespace salvadex::recover {

enum class ItemKind { file, folder, link, other };

struct ItemVersion {
    size_t folder = 0;     // index in the folder list (newest first)
    std::string folder_name;
    ItemKind kind = ItemKind::file;
    uint64_t size = 0;     // bytes (files and links)
    int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970
    FolderId id;           // the file's identity: one shared file has it in every folder
};

// Every folder of `folders` (list_backup_folders of setup's destination) holding rel (a relative
// path, path_in_source), newest first. Folders that cannot be read are left out. Throws
// RecoverError when the destination cannot be opened.
std::vector<ItemVersion> find_versions(const RecoverSetup& setup, const std::vector<BackupFolder>& folders,
                                       const std::string& rel);

// Consecutive versions holding the same content, as one version each: [first, last) ranges of
// versions. Files are the same when they are one shared file, or have the same size, time and
// bytes; links when they lead to the same place; folders are never the same (their content
// differs below).
struct VersionGroup {
    size_t first = 0;
    size_t last = 0;
};
std::vector<VersionGroup> group_versions(const RecoverSetup& setup, const std::string& rel,
                                         const std::vector<ItemVersion>& versions);

}  // namespace salvadex::recover
