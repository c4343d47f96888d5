#include "mirror/source_guard.h"

#include <optional>
#include <string>

#include "engine/folder_entry.h"
#include "engine/folder_identity.h"

namespace salvadex {

namespace {

bool is_source_folder(FolderRef folder, const FolderId& source) {
    const std::optional<FolderId> id = id_of_folder(folder);
    return id && *id == source;
}

}  // namespace

GuardedPlace walk_guarded(FolderRef backup_folder, std::string_view rel, const FolderId& source) {
    GuardedPlace out;
    if (is_source_folder(backup_folder, source)) {
        out.through_source = true;
        return out;
    }
    UniqueFolder here;
    FolderRef at = backup_folder;
    std::string_view name;
    for (;;) {
        const size_t cut = rel.find('/');
        name = rel.substr(0, cut);
        if (cut == std::string_view::npos) break;
        rel = rel.substr(cut + 1);
        if (name.empty()) continue;
        UniqueFolder next = open_folder_beneath(at, name);
        if (!next) return out;  // missing, a link or no folder: nothing of the source lies beyond
        if (is_source_folder(next.get(), source)) {
            out.through_source = true;
            return out;
        }
        here = std::move(next);
        at = here.get();
    }
    out.owned = std::move(here);
    out.holder = out.owned ? out.owned.get() : backup_folder;
    if (name.empty()) return out;
    // A folder at rel is told by the look at its name (a folder mounted there shows its own root).
    out.status = status_at(out.holder, std::string(name));
    out.through_source = out.status && item_is_folder(*out.status) && item_id(*out.status) == source;
    return out;
}

bool passes_through_source(const BackupTree& tree, std::string_view rel, const FolderId& source) {
    return walk_guarded(tree.folder(), rel, source).through_source;
}

}  // namespace salvadex
