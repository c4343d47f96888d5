// The full pass: reconcile deletions, make every folder, copy every file, then give every folder
// the permission bits and times of its source.
#include <memory>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/folder_times.h"
#include "engine/pass_support.h"
#include "engine/source_lookahead.h"

namespace salvadex {

namespace {

// The source folder and the backup folder whose files are being copied, held open while their
// files are copied so that each file costs a name lookup instead of a whole path walk. Both are
// opened from their roots without following a link, and so is the matching folder of the
// previous backup folder, where unchanged files are shared from.
class FolderPair {
public:
    FolderPair(FolderRef source_root, const std::string& source, BackupTree& tree, const BackupTree* previous)
        : source_root_(source_root), source_(source), tree_(tree), previous_(previous) {}

    // Moves to the folder with relative path rel (empty: the roots). made_empty: the pass made
    // the target folder itself, so nothing was in it.
    void open(const std::string& rel, bool made_empty) {
        rel_ = rel;
        rel_hash_ = rel_path_hash(rel);
        src_path_ = rel.empty() ? source_ : join_path(source_, rel);
        dst_path_ = tree_.full(rel);
        src_ = open_folder_beneath(source_root_, rel);
        src_err_ = src_ ? 0 : last_system_error();
        made_empty_ = made_empty;
        dst_ = tree_.open_folder(rel);
        if (dst_) {
            ensure_owner_can_write(dst_.get());
        } else {
            made_empty_ = false;
            dst_ = tree_.make_folders(rel);  // gone since the first loop, or a link stands there
        }
        // Missing or unreadable there: the files of this folder come from the source.
        if (previous_) prev_ = previous_->open_folder(rel);
    }

    CopyOutcome copy(const std::string& name, FileGuard& guard, CopyCache& cache, const ItemStatus* looked,
                     int look_err) {
        src_file_ = join_path(src_path_, name);
        dst_file_ = join_path(dst_path_, name);
        if (!src_) throw os_error(src_err_, src_file_).on(ErrorSide::source);
        const CopyEnd src{src_.get(), name.c_str(), src_file_};
        const CopyEnd dst{dst_.get(), name.c_str(), dst_file_};
        cache.previous = prev_ ? prev_.get() : kNoFolder;
        cache.folder_hash = rel_hash_;
        return copy_keeping_times_at(src, dst, guard, true, made_empty_, &cache, looked, look_err);
    }

    const std::string& src_file() const { return src_file_; }

    // After the source file `name` could not be read: whether the backup folder holds a copy of
    // it all the same, the previous backup folder's taken over (a new folder) or the one it had
    // (the folder being brought up to date).
    bool keep_previous(const std::string& name, FileGuard& guard, const CopyCache& cache) {
        if (!dst_) return false;
        if (!prev_) return status_at(dst_.get(), name).has_value();
        const std::string prev_file = join_path(previous_->full(rel_), name);
        try {
            copy_previous_copy({prev_.get(), name.c_str(), prev_file}, {dst_.get(), name.c_str(), dst_file_}, guard,
                               cache.abilities);
            return true;
        } catch (const BackupError&) {
            return false;
        }
    }

    // Whether the backup folder the copies go into still stands where the pass found it.
    bool backup_there() const { return dst_ && tree_.open_folder(rel_); }

    // Whether the source entry name of the open folder is gone (or its folder with it).
    bool source_gone(const std::string& name) const { return entry_gone(src_, src_err_, name); }

private:
    FolderRef source_root_;
    const std::string& source_;
    BackupTree& tree_;
    const BackupTree* previous_;
    UniqueFolder src_, dst_, prev_;
    int src_err_ = 0;
    bool made_empty_ = false;
    std::string rel_;
    std::uint64_t rel_hash_ = kRootPathHash;
    std::string src_path_, dst_path_, src_file_, dst_file_;
};

// The previous backup folder, open from its root, to share unchanged files from; null when it
// cannot be opened or is the very folder being made (reused within the same second).
std::unique_ptr<BackupTree> open_previous(const std::string& previous, const BackupTree& tree) {
    if (previous.empty()) return nullptr;
    try {
        auto out = std::make_unique<BackupTree>(previous);
        const std::optional<FolderId> prev_id = id_of_folder(out->folder());
        const std::optional<FolderId> new_id = id_of_folder(tree.folder());
        if (!prev_id || !new_id || *prev_id == *new_id) return nullptr;
        return out;
    } catch (const BackupError&) {
        return nullptr;
    }
}

}  // namespace

bool BackupEngine::note_unlisted(FolderRef source_root, const std::string& source, const std::string& rel) {
    // A folder deleted since its parent was listed is no loss; one that cannot be read is.
    if (!open_folder_beneath(source_root, rel)) {
        const int err = last_system_error();
        if (is_missing_error(err) || is_not_folder_error(err)) return false;
    }
    log("Cartella non leggibile ignorata: " + join_path(source, rel));
    return true;
}

void BackupEngine::match_folder_of_pass(FolderRef source_root, const std::string& source, const BackupTree& tree,
                                        const std::string& rel, const DestinationAbilities& can) {
    try {
        match_folder(source_root, tree, rel, can);
    } catch (const BackupError& e) {
        if (!may_go_on(e, ErrorSide::backup, rel.empty() ? source : join_path(source, rel))) throw;
    }
}

const DestinationAbilities& BackupEngine::abilities_for(const BackupTree& tree) {
    if (!abilities_) {
        ensure_owner_can_write(tree.folder());
        abilities_ = probe_destination(tree.folder());
    }
    return *abilities_;
}

long BackupEngine::full_backup(const std::string& source, const std::string& backup_folder,
                               const std::string& previous) {
    const PassScope scope(*this);
    if (!lexists(backup_folder)) make_dirs(backup_folder);
    BackupTree tree(backup_folder);
    const UniqueFolder source_root = open_source_root(source);
    CopyCache cache;
    cache.abilities = abilities_for(tree);
    // Also where nothing can be shared: an item the source cannot give keeps its copy from there.
    const std::unique_ptr<BackupTree> previous_tree = open_previous(previous, tree);
    bool share_error_noted = false;

    // One walk of the source serves both the reconciliation and the item list; only the
    // backup folder changes in between, so a second walk would see the same source.
    SourceScan scan;
    scan_source(source_root.get(), source, scan);
    std::vector<std::string> unreadable;
    for (const std::string& rel : scan.unlisted_rel)
        if (note_unlisted(source_root.get(), source, rel)) unreadable.push_back(rel);

    if (listing_hook_) listing_hook_();
    long removed = 0;
    {
        const auto [gone_files, gone_folders] = find_deletions(scan, tree);
        removed = remove_deleted(tree, gone_files, gone_folders, source_root.get());
    }
    // What the last completed runs saw of the sources of these copies and of the previous ones.
    // A backup folder that held nothing has no copy to judge, whatever an old listing says.
    const std::optional<SeenListing> seen_here =
        scan.backup_root_empty ? std::nullopt : seen_listing_of(backup_folder);
    const std::optional<SeenListing> seen_previous = previous_tree ? seen_listing_of(previous) : std::nullopt;
    cache.seen_here = seen_here ? &*seen_here : nullptr;
    cache.seen_previous = seen_previous ? &*seen_previous : nullptr;

    using Item = SourceScan::Item;
    const uint32_t n = uint32_t(scan.items.size());
    long total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Item& item = scan.items[i];
        if (item.flags & SourceScan::kUnlisted) continue;
        if (item.type == EntryType::special) log("Elemento speciale ignorato: " + join_path(source, scan.rel(i)));
        else ++total;
    }
    seen_.reserve(size_t(total));  // an entry a file at most: grown once, not by doubling

    long done = 0;  // items the pass has been through, for the progress
    long made = 0;  // folders it made and files it copied, for the count
    for (uint32_t i = 0; i < n; ++i) {
        Item& item = scan.items[i];
        if (item.type == EntryType::folder && item.parent != SourceScan::kRoot &&
            (scan.items[item.parent].flags & SourceScan::kRefused)) {
            item.flags |= SourceScan::kRefused;  // so that the items below it are passed over too
            continue;
        }
        if (scan.passed_over(i)) continue;
        if (!running()) break;
        if (item.type != EntryType::folder) continue;
        // A folder the backup already has needs no call; a new one is made in its parent, which
        // the walk order has made already. It stays private until the pass gives it its bits.
        if (!(item.flags & SourceScan::kInBackup)) {
            const std::string rel = scan.rel(i);
            const UniqueFolder parent = tree.open_folder(parent_part(rel));
            if (parent && make_new_folder_at(parent.get(), std::string(scan.name(i)))) {
                item.flags |= SourceScan::kMadeEmpty;
            } else {
                try {
                    tree.make_folders(rel);
                } catch (const BackupError& e) {
                    // A name the backup's file system cannot hold: the folder is counted once and
                    // nothing below it is tried.
                    const auto source_gone = [&] {
                        return !open_folder_beneath(source_root.get(), rel) &&
                               (is_missing_error(last_system_error()) || is_not_folder_error(last_system_error()));
                    };
                    const auto backup_there = [&] { return bool(tree.open_folder(parent_part(rel))); };
                    if (!may_go_on(e, ErrorSide::backup, join_path(source, rel), source_gone, backup_there)) throw;
                    item.flags |= SourceScan::kRefused;
                    continue;
                }
            }
            ++made;
        }
        ++done;
        progress(double(done) / double(total) * 100, "Cartella: " + std::string(scan.name(i)));
    }

    // Files of one folder come together: their folders are opened once for all of them.
    {
        FolderPair folders(source_root.get(), source, tree, previous_tree.get());
        SourceLookahead ahead(scan, source_root.get());
        ItemStatus looked;
        int look_err = 0;
        uint32_t open_parent = SourceScan::kRoot - 1;  // none yet
        bool parent_open = false;
        std::string name;
        for (uint32_t i = 0; i < n; ++i) {
            const Item& item = scan.items[i];
            if (scan.passed_over(i)) continue;
            if (!running()) return made + removed;
            if (item.type == EntryType::folder) continue;
            const bool have_look = ahead.next(i, looked, look_err);  // asked for every file, in order
            if (item.parent != open_parent) {
                open_parent = item.parent;
                const bool made_empty = open_parent == SourceScan::kRoot
                                            ? scan.backup_root_empty
                                            : (scan.items[open_parent].flags & SourceScan::kMadeEmpty) != 0;
                try {
                    folders.open(scan.rel(open_parent), made_empty);
                    parent_open = true;
                } catch (const BackupError& e) {
                    parent_open = false;
                    if (!may_go_on(e, ErrorSide::backup, join_path(source, scan.rel(open_parent)))) throw;
                }
            }
            if (!parent_open) continue;
            name.assign(scan.name(i));
            CopyOutcome outcome;
            try {
                outcome = folders.copy(name, ctx_.guard, cache, have_look ? &looked : nullptr, have_look ? look_err : 0);
                if (cache.share_error != 0 && !share_error_noted) {
                    share_error_noted = true;  // one line per run: the rest is copied alike
                    log("Condivisione dei file invariati non riuscita, copia dalla sorgente: " +
                        std::string(os_error(cache.share_error, cache.share_error_path).what()));
                }
            } catch (const BackupError& e) {
                const long skipped_before = skipped_.count;
                if (!may_go_on(e, ErrorSide::unknown, folders.src_file(), [&] { return folders.source_gone(name); },
                               [&] { return folders.backup_there(); }))
                    throw;
                if (skipped_.count > skipped_before && folders.keep_previous(name, ctx_.guard, cache)) note_kept_instead();
                continue;
            }
            if (outcome == CopyOutcome::special_skipped) {
                log("Elemento speciale ignorato: " + folders.src_file());  // turned into one since the walk
                continue;
            }
            ++done;
            if (outcome != CopyOutcome::unchanged) ++made;
            seen_.add(cache.last_key, cache.last_stamp);
            progress(double(done) / double(total) * 100, "File: " + name);
        }
    }
    if (!running()) return made + removed;

    // Source folders that could not be read keep their last copy: the one the folder had, or
    // the previous backup folder's.
    for (const std::string& rel : unreadable) {
        note_skipped(join_path(source, rel));
        if (previous_tree ? keep_previous_tree(*previous_tree, tree, rel) : bool(tree.open_folder(rel)))
            note_kept_instead();
    }

    // Every file is in place: the folders take their source's bits and times, the root last.
    for (uint32_t i = 0; i < n; ++i)
        if (scan.items[i].type == EntryType::folder && !scan.passed_over(i))
            match_folder_of_pass(source_root.get(), source, tree, scan.rel(i), cache.abilities);
    match_folder_of_pass(source_root.get(), source, tree, "", cache.abilities);
    return made + removed;
}

}  // namespace salvadex
