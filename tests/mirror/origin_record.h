// The origin a run records for a backup folder, taken from the folders as they are now.
#pragma once

#include <stdexcept>
#include <string>

#include "engine/folder_identity.h"
#include "settings/backup_origin.h"

namespace salvadex::test {

inline OriginFolder origin_folder(const std::string& path) {
    const UniqueFolder folder = open_named_folder(path);
    const std::optional<FolderId> id = folder ? id_of_folder(folder.get()) : std::nullopt;
    if (!id) throw std::runtime_error("cannot tell the identity of " + path);
    return {path, id->dev, id->ino};
}

// Records `backup` as made from source into destination, as a run does.
inline void record_origin(ConfigStore& config, const std::string& backup, const std::string& source,
                          const std::string& destination) {
    config.set(kBackupOriginKey, origin_to_json({backup, origin_folder(source), origin_folder(destination)}));
}

}  // namespace salvadex::test
