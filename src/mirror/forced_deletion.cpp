#include "mirror/forced_deletion.h"

#include <unordered_set>
#include <vector>

#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/pass_support.h"
#include "mirror/deletion_marker.h"

namespace salvadex {

namespace {

bool is_spared(FolderRef folder, const FolderId* spare) {
    if (!spare) return false;
    const std::optional<FolderId> id = id_of_folder(folder);
    return id && *id == *spare;
}

// Opens the folder `name` of dir to list and empty it. Invalid when it cannot be opened or must
// be spared.
UniqueFolder open_to_empty(FolderRef dir, const std::string& name, const FolderId* spare) {
    UniqueFolder out = open_folder_to_empty(dir, name);
    if (out && is_spared(out.get(), spare)) return UniqueFolder();
    return out;
}

struct Frame {
    UniqueFolder folder;
    std::string rel;
    std::vector<std::string> subs, files;
    size_t next = 0;
};

}  // namespace

std::string in_use_name(const std::string& name, std::time_t now) {
    return name + "_in_uso_" + std::to_string(static_cast<long long>(now));
}

void force_delete_folder(const BackupTree& tree, std::string_view rel, const ForcedDeletionHooks& hooks) {
    const auto log = [&](const std::string& line) {
        if (hooks.log) hooks.log(line);
    };
    const auto unlink_file = [&](FolderRef dir, const std::string& name) {
        return hooks.unlink_file ? hooks.unlink_file(dir, name) : unlink_file_at(dir, name);
    };
    // One file of an open folder: deleted, else moved aside, else marked. `marked` holds the
    // markers written in this folder, which a later entry of the same name must not delete.
    const auto delete_file = [&](FolderRef dir, const std::string& folder_rel, const std::string& name,
                                 std::unordered_set<std::string>& marked) {
        if (marked.count(name)) return;
        const std::string full = tree.full(folder_rel + '/' + name);
        const DeletionAllowance allowed = allow_deletion_at(dir, name);
        if (unlink_file(dir, name) == 0) return;
        const std::string aside = in_use_name(name, std::time(nullptr));
        if (rename_entry_at(dir, name, aside, false) == 0) {
            log("File rinominato per evitare conflitti: " + tree.full(folder_rel + '/' + aside));
        } else if (write_deletion_marker(dir, name, full) == 0) {
            marked.insert(name + ".TO_DELETE");
            log("File marcato per cancellazione successiva: " + full);
        } else {
            log("Impossibile eliminare, rinominare o marcare file: " + full);
        }
    };

    const std::string top_path = tree.full(rel);
    try {
        const BackupTree::Entry top = tree.entry(rel);
        if (top.dir == kNoFolder) throw os_error(last_system_error(), top_path);
        ensure_owner_can_write(top.dir);

        std::vector<Frame> stack;
        const auto enter = [&](FolderRef parent, const std::string& name, std::string frame_rel) {
            UniqueFolder folder = open_to_empty(parent, name, hooks.spare);
            if (!folder) return;
            Frame f{std::move(folder), std::move(frame_rel), {}, {}, 0};
            try {
                for (WalkEntry& e : list_folder_fd(f.folder.get(), tree.full(f.rel)))
                    (e.type == EntryType::folder ? f.subs : f.files).push_back(std::move(e.name));
            } catch (const BackupError&) {
                return;  // a folder that cannot be listed is passed over
            }
            ensure_owner_can_write(f.folder.get());
            stack.push_back(std::move(f));
        };
        enter(top.dir, top.name, std::string(rel));
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.subs.size()) {
                const FolderRef folder = f.folder.get();
                const std::string sub = f.subs[f.next++];
                enter(folder, sub, f.rel + '/' + sub);
                continue;
            }
            // Everything below is done: this folder's files, then its emptied sub-folders, whose
            // failures show in the removal of the folder itself.
            std::unordered_set<std::string> marked;
            for (const std::string& name : f.files) delete_file(f.folder.get(), f.rel, name, marked);
            for (const std::string& sub : f.subs) remove_entry_at(f.folder.get(), sub, true);
            stack.pop_back();
        }
        if (const int err = remove_entry_at(top.dir, top.name, true); err != 0) throw os_error(err, top_path);
    } catch (const std::exception& e) {
        log(std::string("Errore nella forzatura eliminazione: ") + e.what());
        throw;
    }
}

}  // namespace salvadex
