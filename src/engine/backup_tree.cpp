// What the backup folder's tree does the same way on every platform, on top of each platform's
// opening below a folder (backup_tree_posix.cpp, backup_tree_class_windows.cpp).
#include "engine/backup_tree.h"

namespace salvadex {

UniqueFolder BackupTree::open_folder(std::string_view rel) const { return open_folder_beneath(folder(), rel); }

BackupTree::Entry BackupTree::entry(std::string_view rel) const {
    Entry e;
    e.name = std::string(last_part(rel));
    const std::string_view parent = parent_part(rel);
    if (parent.empty()) {
        e.dir = folder();
        return e;
    }
    e.owned = open_folder(parent);
    e.dir = e.owned.get();  // kNoFolder, with the system's error left set, when it failed
    return e;
}

}  // namespace salvadex
