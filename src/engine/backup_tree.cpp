// What the backup folder's tree does the same way on every platform, on top of each platform's
// opening below a folder (backup_tree_posix.cpp, backup_tree_class_windows.cpp).
#include "engine/backup_tree.h"

#include "engine/copy_file.h"
#include "engine/folder_entry.h"

namespace salvadex {

BackupTree::BackupTree(UniqueFolder root, std::string path_text) : path_(std::move(path_text)), root_(std::move(root)) {}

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

BackupTree::Entry BackupTree::move_target(const Entry& src, std::string_view to, bool& into_folder) const {
    Entry dst;
    into_folder = false;
    if (UniqueFolder into = open_folder(to); into.valid()) {
        into_folder = true;
        dst.owned = std::move(into);
        dst.dir = dst.owned.get();
        dst.name = src.name;
        return dst;
    }
    dst = entry(to);
    if (dst.dir == kNoFolder) throw os_error(last_system_error(), full(parent_part(to)));
    return dst;
}

}  // namespace salvadex
