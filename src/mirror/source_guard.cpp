#include "mirror/source_guard.h"

#include <optional>

#include "engine/folder_identity.h"

namespace salvadex {

bool is_source_folder(FolderRef folder, const FolderId& source) {
    const std::optional<FolderId> id = id_of_folder(folder);
    return id && *id == source;
}

bool passes_through_source(const BackupTree& tree, std::string_view rel, const FolderId& source) {
    return passes_through_source(tree.folder(), rel, source);
}

bool passes_through_source(FolderRef backup_folder, std::string_view rel, const FolderId& source) {
    if (is_source_folder(backup_folder, source)) return true;
    UniqueFolder here;
    FolderRef at = backup_folder;
    while (!rel.empty()) {
        const size_t cut = rel.find('/');
        const std::string_view name = rel.substr(0, cut);
        rel = cut == std::string_view::npos ? std::string_view() : rel.substr(cut + 1);
        if (name.empty()) continue;
        UniqueFolder next = open_folder_beneath(at, name);
        if (!next) return false;  // missing, a link or no folder: nothing of the source lies beyond
        if (is_source_folder(next.get(), source)) return true;
        here = std::move(next);
        at = here.get();
    }
    return false;
}

}  // namespace salvadex
