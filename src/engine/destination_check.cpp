/*
 * Decides whether a run may write to its destination by comparing the folder now at that path with
 * the one recorded at the last backup. A destination that neither the record nor the current
 * backup folder points to passes unopened. Otherwise the folder must open, and a recorded one must
 * also match in device and inode, read from the open folder rather than by a second path lookup.
 */
#include "engine/destination_check.h"

#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/tree_walk.h"
#include "settings/backup_origin.h"

namespace salvadex {

std::optional<std::string> destination_problem(const ConfigStore& config,
                                               const std::optional<std::string>& current_folder,
                                               const std::string& destination) {
    const std::string key = folder_text_key(destination);
    const std::optional<BackupOrigin> origin = read_backup_origin(config);
    const bool recorded = origin && folder_text_key(origin->destination.path) == key;
    // With /mnt/usb/b1 as the current folder, its parent /mnt/usb is what gets compared.
    const bool holds_current = current_folder && !current_folder->empty() &&
                               folder_text_key(parent_of(*current_folder)) == key;
    if (!recorded && !holds_current) return std::nullopt;  // the first run into it

    const UniqueFolder folder = open_named_folder(destination);
    if (!folder) {
        const int err = last_system_error();
        return "la cartella di destinazione non è disponibile (" + std::string(os_error(err, destination).what()) +
               "): collega il disco che la contiene, oppure sceglila di nuovo se l'hai spostata";
    }
    if (!recorded) return std::nullopt;  // a record without identities: being there is all we can tell
    const std::optional<FolderId> id = id_of_folder(folder.get());
    // An identity that cannot be read counts as a mismatch, so the run is stopped.
    if (!id || id->dev != origin->destination.device || id->ino != origin->destination.inode) {
        return "la cartella di destinazione " + destination +
               " non è più quella dell'ultimo backup (un altro disco o un'altra cartella con lo stesso nome): "
               "collega il disco giusto, oppure sceglila di nuovo per usarla";
    }
    return std::nullopt;
}

}  // namespace salvadex
