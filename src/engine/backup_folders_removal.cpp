#include "engine/backup_folders_removal.h"

#include <optional>

#include "engine/backup_folder_name.h"
#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"

namespace salvadex {

void remove_backup_folders(const std::string& destination, const std::string& source,
                           const std::function<void(const std::string&)>& log) {
    const UniqueFolder dest = open_named_folder(destination);
    if (!dest) throw system_error_on(last_system_error(), destination);

    // The source as the user named it; one that is not there, or no folder, holds nothing here.
    std::optional<NamedFolder> src;
    if (!source.empty()) {
        UniqueFolder named = open_named_folder(source);
        if (named) {
            Lineage lineage = lineage_of(named.get(), source);
            const FolderId id = lineage.front();
            src = NamedFolder{std::move(named), id, std::move(lineage)};
        } else if (const int err = last_system_error(); !is_missing_error(err) && !is_not_folder_error(err)) {
            throw system_error_on(err, source);  // cannot tell where it is: remove nothing
        }
    }
    const Lineage dest_line = src ? lineage_of(dest.get(), destination) : Lineage{};

    for (const WalkEntry& e : list_folder_fd(dest.get(), destination)) {
        // Only real folders named as this program names them: a link is listed as a link and
        // never followed, and a user's own "backup_foto" is no backup folder.
        if (e.type != EntryType::folder || !is_backup_folder_name(e.name)) continue;
        const std::string path = join_path(destination, e.name);
        if (src) {
            const std::optional<ItemStatus> st = status_at(dest.get(), e.name);
            if (!st) {
                const int err = last_system_error();
                if (is_missing_error(err)) continue;  // gone meanwhile
                throw system_error_on(err, path);
            }
            if (!item_is_folder(*st)) continue;
            if (nested(lineage_below(dest_line, item_id(*st)), src->lineage)) {
                log("Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo interno: " +
                    path);
                continue;
            }
        }
        // remove_tree_at stops at the source should it turn up below after all (a bind mount).
        const FolderId src_id = src ? src->id : FolderId{};
        remove_tree_at(dest.get(), e.name, destination, src ? &src_id : nullptr);
    }
}

}  // namespace salvadex
