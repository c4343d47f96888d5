/*
 * Reads the identity of the folder now at the chosen path, then, under the record's lock, swaps it
 * into the stored origin if that names the same destination.
 */
#include "app/chosen_destination.h"

#include <optional>

#include "engine/folder_identity.h"
#include "settings/backup_origin.h"

namespace salvadex {

void take_chosen_destination(ConfigStore& config, const std::string& chosen) {
    const std::string key = folder_text_key(chosen);
    // Looked at before taking the record's lock: a disk may take its time to answer.
    std::optional<FolderId> id;
    if (const UniqueFolder folder = open_named_folder(key)) id = id_of_folder(folder.get());
    // Without an identity there is nothing to record, so the stored one stays.
    if (!id) return;

    config.with_lock([&](Json& record) {
        const auto stored = record.find(kBackupOriginKey);
        if (stored == record.end()) return 0;
        std::optional<BackupOrigin> origin = origin_from_json(*stored);
        // Both paths go through folder_text_key, so spellings with the same key match.
        if (!origin || folder_text_key(origin->destination.path) != key) return 0;
        origin->destination = OriginFolder{key, id->dev, id->ino};
        *stored = origin_to_json(*origin);
        return 0;
    });
}

}  // namespace salvadex
