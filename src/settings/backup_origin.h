// Where the current backup folder came from: the source folder it copies and the destination
// folder it lies in, each by its text and by the file system's identity of it. Kept in the
// record under a key of our own (older files lack it), so that a run or a mirror operation
// brings the folder up to date only from its own source, and a run never takes another disk
// mounted in the destination's place for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/config_store.h"

namespace salvadex {

inline constexpr const char* kBackupOriginKey = "backup_origin";

struct OriginFolder {
    std::string path;  // the folder's text as the run took it (surrounding blanks removed)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const OriginFolder&) const = default;
};

struct BackupOrigin {
    std::string folder;  // the backup folder's path, as current_backup_folder holds it
    OriginFolder source;
    OriginFolder destination;
};

// The stored origin; nullopt when the key is missing or does not hold one whole.
std::optional<BackupOrigin> read_backup_origin(const ConfigStore& config);
// The same from the key's value, for a change made under the record's lock.
std::optional<BackupOrigin> origin_from_json(const Json& stored);
Json origin_to_json(const BackupOrigin& origin);

// The folder text as runs compare it: surrounding blanks and trailing separators removed (a
// root keeps its own).
std::string folder_text_key(const std::string& text);

// Whether the stored origin says that `folder` was made from `source` into `destination`, by
// their texts alone (the run also compares identities).
bool origin_names(const BackupOrigin& origin, const std::string& folder, const std::string& source,
                  const std::string& destination);

}  // namespace salvadex
