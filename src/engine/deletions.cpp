// Deletion reconciliation: what the backup folder holds that the source no longer has.
#include <algorithm>

#include "engine/backup_engine.h"
#include "engine/backup_tree.h"
#include "engine/file_guard.h"
#include "engine/folder_entry.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

std::string full_of(const std::string& folder, const std::string& rel) { return join_path(folder, rel); }

// The source asked again, one name at a time, just before a copy is removed: the source was
// listed before the backup folder, and an item made in between (a live mirror copies it at once)
// would otherwise look deleted. Deletions are few, so one look each costs little; the source
// folder of the last item stays open for the next, which is usually its neighbour.
class SourceRecheck {
public:
    explicit SourceRecheck(FolderRef root) : root_(root) {}

    // Whether the source has an item of the same kind (folder or not) at rel again, spelt as rel
    // spells it, letter case included. A source folder that cannot be looked into keeps the copy:
    // nothing is removed on a guess.
    bool still_there(const std::string& rel, bool folder) {
        if (root_ == kNoFolder) return false;
        const std::string_view parent = parent_part(rel);
        if (!open_ || parent != open_rel_) {
            open_rel_ = std::string(parent);
            dir_ = open_exact_folder_beneath(root_, open_rel_);
            dir_err_ = dir_ ? 0 : last_system_error();
            open_ = true;
        }
        if (!dir_) return !(is_missing_error(dir_err_) || is_not_folder_error(dir_err_));
        const std::optional<ItemStatus> st = exact_status_at(dir_.get(), std::string(last_part(rel)));
        if (!st) {
            const int err = last_system_error();
            return !(is_missing_error(err) || is_not_folder_error(err));
        }
        return item_is_folder(*st) == folder;
    }

private:
    FolderRef root_;
    bool open_ = false;
    std::string open_rel_;
    UniqueFolder dir_;
    int dir_err_ = 0;
};

}  // namespace

std::pair<PathList, PathList> BackupEngine::detect_deletions(const std::string& source,
                                                             const std::string& backup_folder) {
    if (!lexists(backup_folder)) return {};
    const BackupTree tree(backup_folder);
    const UniqueFolder src = open_source_root(source);
    SourceScan scan;
    scan_source(src.get(), source, scan);
    auto [files, folders] = find_deletions(scan, tree);
    for (std::string& f : files) f = full_of(backup_folder, f);
    for (std::string& f : folders) f = full_of(backup_folder, f);
    return {std::move(files), std::move(folders)};
}

long BackupEngine::remove_deleted_items(const std::string& backup_folder, const PathList& files,
                                        const PathList& folders) {
    // The lists name items below backup_folder; each is acted on from the backup folder's root.
    const auto rel_list = [&](const PathList& list) {
        PathList out;
        const std::string prefix = backup_folder.empty() || backup_folder.back() == kPathSeparator
                                       ? backup_folder
                                       : backup_folder + kPathSeparator;
        for (const std::string& p : list)
            if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0) out.push_back(p.substr(prefix.size()));
        return out;
    };
    if (!lexists(backup_folder)) return 0;
    BackupTree tree(backup_folder);
    return remove_deleted(tree, rel_list(files), rel_list(folders));
}

long BackupEngine::remove_deleted(const BackupTree& tree, const PathList& files, const PathList& folders,
                                  FolderRef source_root) {
    SourceRecheck source(source_root);
    long count = 0;
    for (const std::string& rel : files) {
        // A live mirror's copy in flight: its rename puts it in place in a moment.
        if (!ctx_.sole_writer && is_program_temporary_name(last_part(rel))) continue;
        if (source.still_there(rel, false)) continue;
        const BackupTree::Entry e = tree.entry(rel);
        if (e.dir == kNoFolder) continue;
        const std::optional<ItemStatus> st = status_at(e.dir, e.name);
        if (!st) continue;
        const std::string path = tree.full(rel);
        auto lock = ctx_.guard.lock_entry(e.dir, e.name);  // not while a mirror operation writes this file
        ensure_owner_can_write(e.dir);
        if (const int err = remove_entry_at(e.dir, e.name, item_is_folder(*st)); err != 0) {
            log("Errore nell'eliminare il file " + path + ": " + system_error_on(err, path).what());
            continue;
        }
        ++count;
        progress(0, "Eliminato: " + e.name);
    }

    // Longest paths first, so sub-folders go before their parents.
    std::vector<const std::string*> order;
    order.reserve(folders.size());
    for (const std::string& f : folders) order.push_back(&f);
    std::stable_sort(order.begin(), order.end(),
                     [](const std::string* a, const std::string* b) { return a->size() > b->size(); });

    for (const std::string* rel : order) {
        if (source.still_there(*rel, true)) continue;
        const BackupTree::Entry e = tree.entry(*rel);
        if (e.dir == kNoFolder) continue;
        const std::optional<ItemStatus> st = status_at(e.dir, e.name);
        if (!st || !item_is_folder(*st)) continue;
        ensure_owner_can_write(e.dir);
        if (const int err = remove_entry_at(e.dir, e.name, true); err != 0) {
            // A folder that still holds something stays without a word.
            if (is_not_empty_error(err)) continue;
            const std::string path = tree.full(*rel);
            log("Errore nell'eliminare la cartella " + path + ": " + system_error_on(err, path).what());
            continue;
        }
        ++count;
        progress(0, "Eliminata cartella: " + e.name);
    }
    return count;
}

}  // namespace salvadex
