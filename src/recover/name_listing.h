// The names below one backup folder, for a search that need not walk it: kept in the destination's
// records folder as "backup_X.names" (backup_records.h), made by the first search of a folder that
// no longer changes, and trusted only while it names that very folder (its identity).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/folder_id.h"
#include "engine/os_types.h"
#include "engine/pass_support.h"
#include "recover/work_hooks.h"

namespace salvadex::recover {

// The listing's bytes: a head naming the folder's identity, then each item of the scan (parent,
// name length, type, flags) and all names.
std::string encode_names(const SourceScan& scan, FolderId folder);
// The scan held by bytes, when they are a whole listing of the folder with identity `folder`;
// nullptr for anything else (another folder that had the name, a listing cut short).
std::unique_ptr<SourceScan> decode_names(const std::string& bytes, FolderId folder);

// How a folder's names are had.
enum class NamesFrom { listing, walk_recorded, walk };

// The names below backup folder `name` of the open destination. settled: the folder no longer
// changes (neither the current one, nor the newest, nor one whose run is under way), so its
// listing may be read, or written after a walk. Throws BackupError when the folder cannot be
// opened or listed. how (when given) tells which way was taken.
std::unique_ptr<SourceScan> names_of_folder(FolderRef dest, const std::string& dest_text, const std::string& name,
                                            bool settled, const WorkHooks& hooks, NamesFrom* how = nullptr);

}  // namespace salvadex::recover
