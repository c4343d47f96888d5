#include "engine/backup_folders_removal.h"

#include <optional>

#include "engine/backup_folder_name.h"
#include "engine/backup_records.h"
#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

constexpr char kSpared[] = "Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo interno: ";

}  // namespace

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
    // remove_tree_at stops at the source should it turn up below after all (a bind mount).
    const FolderId src_id = src ? src->id : FolderId{};
    const FolderId* spare = src ? &src_id : nullptr;
    // Whether the destination's entry of status st is the source, holds it or lies inside it.
    const auto holds_source = [&](const ItemStatus& st) {
        return src && nested(lineage_below(dest_line, item_id(st)), src->lineage);
    };

    bool spared = false;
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
            if (holds_source(*st)) {
                log(kSpared + path);
                spared = true;
                continue;
            }
        }
        // Moved out of the backup names first, its records with it: a removal cut off half-way
        // leaves no half-emptied folder that a later run would take for a backup.
        remove_backup_folder(dest.get(), e.name, destination, spare);
    }

    // The records folder: a real folder of ours only (a link there stays as it is). With no
    // backup folder left it goes whole; beside a spared folder, only what was left empty goes.
    const std::optional<ItemStatus> st = status_at(dest.get(), kRecordsFolder);
    if (!st || !item_is_folder(*st)) return;
    const std::string records_path = join_path(destination, kRecordsFolder);
    if (holds_source(*st)) {
        log(kSpared + records_path);
        return;
    }
    if (!spared) {
        remove_tree_at(dest.get(), kRecordsFolder, destination, spare);
        return;
    }
    drop_empty_records_folder(dest.get());
}

}  // namespace salvadex
