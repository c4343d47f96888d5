// A source folder that cannot be read must not cost its backup: a new backup folder takes the
// previous one's copy of it, whole, shared as unchanged files are.
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/folder_times.h"
#include "engine/pass_support.h"

namespace salvadex {

bool BackupEngine::keep_previous_tree(const BackupTree& previous, BackupTree& tree, const std::string& rel) {
    if (!previous.open_folder(rel)) return false;
    CopyCache cache;
    cache.abilities = abilities_for(tree);
    std::vector<std::string> folders{rel};
    try {
        for (size_t i = 0; i < folders.size(); ++i) {
            const std::string here = folders[i];
            const UniqueFolder from = previous.open_folder(here);
            if (!from) continue;  // gone since it was listed
            const UniqueFolder to = tree.make_folders(here);
            // The copy's source is the previous copy itself, so it passes the quick check and is
            // shared (or, where nothing can be shared, copied from it).
            cache.previous = from.get();
            for (const WalkEntry& e : list_folder_fd(from.get(), previous.full(here))) {
                const std::string child = here + '/' + e.name;
                if (e.type == EntryType::folder) {
                    folders.push_back(child);
                    continue;
                }
                const std::string from_text = previous.full(child), to_text = tree.full(child);
                copy_keeping_times_at({from.get(), e.name.c_str(), from_text}, {to.get(), e.name.c_str(), to_text},
                                      ctx_.guard, false, false, &cache);
            }
        }
        // Folders take the previous copies' bits and times once their content is in, deepest first.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) match_folder(previous.folder(), tree, *it, cache.abilities);
    } catch (const BackupError& e) {
        log("Copia precedente non ripresa: " + previous.full(rel) + ": " + e.what());
        return false;
    }
    return true;
}

}  // namespace salvadex
