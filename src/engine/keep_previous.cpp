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

CopyOutcome copy_previous_copy(const CopyEnd& prev, const CopyEnd& dst, FileGuard& guard,
                               const DestinationAbilities& can) {
    // The copy's source is the previous copy itself, so it passes the quick check and is shared.
    CopyCache cache;
    cache.abilities = can;
    cache.previous = prev.dir;
    return copy_keeping_times_at(prev, dst, guard, false, false, &cache);
}

bool BackupEngine::keep_previous_tree(const BackupTree& previous, BackupTree& tree, const std::string& rel) {
    if (!previous.open_folder(rel)) return false;
    const DestinationAbilities& can = abilities_for(tree);
    std::vector<std::string> folders{rel};
    try {
        for (size_t i = 0; i < folders.size(); ++i) {
            const std::string here = folders[i];
            const UniqueFolder from = previous.open_folder(here);
            if (!from) continue;  // gone since it was listed
            const UniqueFolder to = tree.make_folders(here);
            for (const WalkEntry& e : list_folder_fd(from.get(), previous.full(here))) {
                const std::string child = here + '/' + e.name;
                if (e.type == EntryType::folder) {
                    folders.push_back(child);
                    continue;
                }
                const std::string from_text = previous.full(child), to_text = tree.full(child);
                copy_previous_copy({from.get(), e.name.c_str(), from_text}, {to.get(), e.name.c_str(), to_text},
                                   ctx_.guard, can);
            }
        }
        // Folders take the previous copies' bits and times once their content is in, deepest first.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) match_folder(previous.folder(), tree, *it, can);
    } catch (const BackupError& e) {
        log("Copia precedente non ripresa: " + previous.full(rel) + ": " + e.what());
        return false;
    }
    return true;
}

}  // namespace salvadex
