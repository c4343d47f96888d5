/*
 * Finds one path in each backup folder, then joins neighbouring versions whose content is the
 * same. Both steps reach the item through holder_of, which opens the folder above it and gives the
 * name to look up there. Grouping relies on the order and the folder indexes that find_versions
 * produces, and reopens the items to compare them.
 */
#include "recover/versions.h"

#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/rename_key.h"
#include "engine/tree_walk.h"

namespace salvadex::recover {

namespace {

ItemKind kind_of(const ItemStatus& st) {
    switch (item_entry_type(st)) {
        case EntryType::folder:
            return ItemKind::folder;
        case EntryType::regular:
            return ItemKind::file;
        case EntryType::symlink:
            return ItemKind::link;
        default:
            return ItemKind::other;
    }
}

// The folder holding rel inside backup folder `name`, and rel's last name ("" for the backup
// folder itself, whose holder is the destination).
struct Holder {
    UniqueFolder dir;
    std::string last;
};
// In backup folder X, "a/b.txt" opens "X/a" and leaves "b.txt", while "b.txt" opens X itself. The
// dir is empty when the folder could not be opened, so callers test it before use.
Holder holder_of(FolderRef dest, const std::string& name, const std::string& rel) {
    if (rel.empty()) return {open_folder_beneath(dest, ""), name};
    const std::string_view parent = parent_part(rel);
    std::string below = name;
    if (!parent.empty()) {
        below += '/';  // not "/" + std::string: GCC 12's -Wrestrict false alarm at -O3 (mingw)
        below += parent;
    }
    return {open_exact_folder_beneath(dest, below), std::string(last_part(rel))};
}

}  // namespace

std::vector<ItemVersion> find_versions(const RecoverSetup& setup, const std::vector<BackupFolder>& folders,
                                       const std::string& rel) {
    const UniqueFolder dest = open_destination(setup.destination);
    std::vector<ItemVersion> out;
    for (size_t i = 0; i < folders.size(); ++i) {
        const Holder h = holder_of(dest.get(), folders[i].name, rel);
        if (!h.dir) continue;
        const std::optional<ItemStatus> st = exact_status_at(h.dir.get(), h.last);
        if (!st) continue;
        ItemVersion v;
        // The index in the full list is kept, so folders lacking the item show as gaps between
        // versions.
        v.folder = i;
        v.folder_name = folders[i].name;
        v.kind = kind_of(*st);
        v.size = v.kind == ItemKind::folder ? 0 : item_size(*st);
        v.mtime_ns = item_mtime_ns(*st);
        v.id = item_id(*st);
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<VersionGroup> group_versions(const RecoverSetup& setup, const std::string& rel,
                                         const std::vector<ItemVersion>& versions) {
    std::vector<VersionGroup> out;
    if (versions.empty()) return out;
    const UniqueFolder dest = open_destination(setup.destination);
    // Goes from cheap to costly: kind, identity, size and time, and bytes last, since those mean
    // opening both items.
    const auto same = [&](const ItemVersion& a, const ItemVersion& b) {
        if (a.kind != b.kind || a.kind == ItemKind::folder || a.kind == ItemKind::other) return false;
        // An ino of 0 doesn't count as proof of identity; such files go on to the comparisons
        // below.
        if (a.kind == ItemKind::file && a.id == b.id && a.id.ino != 0) return true;  // one shared file
        // Links skip the time test: two made at different moments may still lead to the same
        // place.
        if (a.size != b.size || (a.kind == ItemKind::file && a.mtime_ns != b.mtime_ns)) return false;
        const Holder ha = holder_of(dest.get(), a.folder_name, rel), hb = holder_of(dest.get(), b.folder_name, rel);
        // If either holder can no longer be opened, the versions count as different.
        return ha.dir && hb.dir &&
               same_content(ha.dir.get(), ha.last, hb.dir.get(), hb.last,
                            a.kind == ItemKind::file ? EntryType::regular : EntryType::symlink);
    };
    out.push_back({0, 1});
    for (size_t i = 1; i < versions.size(); ++i) {
        // Adjacent folders are required as well as equal content. Versions in folders 0, 1 and 3,
        // all alike, give [0, 2) and [2, 3), because folder 2 lacks the item.
        if (versions[i].folder == versions[i - 1].folder + 1 && same(versions[i - 1], versions[i]))
            out.back().last = i + 1;
        else
            out.push_back({i, i + 1});
    }
    return out;
}

}  // namespace salvadex::recover
