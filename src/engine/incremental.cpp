// The incremental pass: finds what changed since the last successful run and what the backup
// folder lacks, follows renames, and either copies just the changed files or hands over to the
// full pass.
//
// Each tree is walked once, on its own thread, into a compact scan; the change scan, the
// comparison with the copies, both rename detections and the deletion test all work from those
// two scans. No file content is read unless kind, size and modification time leave a rename
// possible.
#include <future>
#include <system_error>

#include "engine/backup_engine.h"
#include "engine/change_scan.h"
#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/folder_times.h"
#include "engine/pass_support.h"
#include "engine/rename_detect.h"
#include "engine/tree_compare.h"

namespace salvadex {

namespace {

// Scans both trees at the same time: they are independent, and each walk spends its time
// waiting on the kernel.
std::pair<ScannedTree, ScannedTree> scan_both(FolderRef source_root, const std::string& source, const BackupTree& tree,
                                              const ScanOptions& source_options) {
    const ScanOptions backup_options{};
    std::future<ScannedTree> backup;
    try {
        backup = std::async(std::launch::async, [&] { return scan_tree_at(tree.folder(), tree.path(), backup_options); });
    } catch (const std::system_error&) {  // no thread to be had: one after the other
        ScannedTree src = scan_tree_at(source_root, source, source_options);
        return {std::move(src), scan_tree_at(tree.folder(), tree.path(), backup_options)};
    }
    ScannedTree src = scan_tree_at(source_root, source, source_options);
    return {std::move(src), backup.get()};
}

// What the pass has to do, worked out from one scan of each tree. The scans die with this
// function, so the full pass that may follow does not carry them along.
struct Plan {
    bool full_pass = false;
    long moves = 0;                          // copies moved after their renamed files and folders
    std::vector<std::string> changed;        // relative paths, walk order
    std::vector<std::string> folders_to_match;  // folders whose bits or times differ
    std::vector<std::string> unlisted;          // source folders that could not be listed
};

// seen: what the last completed run saw of the copies' sources, its entries that still hold
// marked; unseen gets the files it had no entry for.
Plan plan_pass(FolderRef source_root, const std::string& source, BackupTree& tree, const std::optional<TimePoint>& last,
               const DestinationAbilities& can, SeenListing* seen, SeenListing& unseen) {
    // With no last backup time there is nothing to compare against: everything counts as
    // changed and new, so the full pass brings the backup folder in line.
    ScanOptions options;
    options.birth = true;
    if (last) options.after_ns = to_ns(*last);  // file times keep nanoseconds
    options.seen = seen;
    options.unseen = &unseen;
    const auto [src, bak] = scan_both(source_root, source, tree, options);
    if (!src.root_listed) throw os_error(src.root_errno, source);

    const TreeDifferences diff = compare_trees(src, bak, options.after_ns, can);
    std::vector<std::string> made;
    const RenameRecords files = move_renamed_files(src, source_root, bak, tree, diff, can, made);
    const RenameRecords folders = move_renamed_folders(diff, made, tree);

    Plan plan;
    plan.full_pass = diff.needs_full_pass || !files.empty() || !folders.empty();
    plan.moves = long(files.size() + folders.size());
    if (!plan.full_pass) {
        plan.changed.reserve(diff.changed.size());
        for (uint32_t i : diff.changed) plan.changed.push_back(src.node_rel(i));
        plan.folders_to_match = diff.folders_to_match;
        for (uint32_t i : diff.unlisted) plan.unlisted.push_back(src.node_rel(i));
    }
    return plan;
}

}  // namespace

long BackupEngine::realtime_backup(const std::string& source, const std::string& backup_folder) {
    const PassScope scope(*this);
    BackupTree tree(backup_folder);
    const UniqueFolder source_root = open_source_root(source);
    CopyCache cache;
    cache.abilities = abilities_for(tree);
    Plan plan;
    {
        // The run's record of what it saw: the entries of the last one that still hold, the files
        // that had none, and (below) the files it copies.
        std::optional<SeenListing> seen = seen_listing_of(backup_folder);
        plan = plan_pass(source_root.get(), source, tree, ctx_.state.last_backup_time(), cache.abilities,
                         seen ? &*seen : nullptr, seen_);
        if (plan.full_pass) {
            seen_ = {};
        } else if (seen) {
            seen->keep_matched();
            seen_.merge(*seen);
        }
    }
    if (plan.full_pass) return plan.moves + full_backup(source, backup_folder);
    if (listing_hook_) listing_hook_();
    // A source folder that cannot be read keeps the copy the backup folder has of it.
    for (const std::string& rel : plan.unlisted) {
        if (!note_unlisted(source_root.get(), source, rel)) continue;
        note_skipped(join_path(source, rel));
        if (tree.open_folder(rel)) note_kept_instead();
    }

    // Only edited files (or none): copy just them, then give their folders back their times,
    // which the copies' renames changed, and the bits and times of any folder whose copy differs.
    long count = 0;
    const size_t n = plan.changed.size();
    std::string parent_rel = "\x01";  // none yet
    std::vector<std::string> touched;
    UniqueFolder src_dir, dst_dir;
    int src_err = 0;
    for (size_t pos = 0; pos < n; ++pos) {
        if (!running()) break;
        const std::string& rel = plan.changed[pos];
        const std::string name(last_part(rel));
        const std::string src_path = join_path(source, rel), dst_path = tree.full(rel);
        if (parent_part(rel) != parent_rel) {
            parent_rel = std::string(parent_part(rel));
            src_dir = open_folder_beneath(source_root.get(), parent_rel);
            src_err = src_dir ? 0 : last_system_error();
            try {
                dst_dir = tree.make_folders(parent_rel);
            } catch (const BackupError& e) {
                dst_dir = UniqueFolder();
                if (!may_go_on(e, ErrorSide::backup, join_path(source, parent_rel))) throw;
            }
            touched.push_back(parent_rel);
            cache.folder_hash = rel_path_hash(parent_rel);
        }
        if (!dst_dir) continue;  // its folder was refused, and counted
        CopyOutcome outcome;
        try {
            if (!src_dir) throw os_error(src_err, src_path).on(ErrorSide::source);
            outcome = copy_keeping_times_at({src_dir.get(), name.c_str(), src_path},
                                            {dst_dir.get(), name.c_str(), dst_path}, ctx_.guard, false, false, &cache);
        } catch (const BackupError& e) {
            const long skipped_before = skipped_.count;
            if (!may_go_on(e, ErrorSide::unknown, src_path, [&] { return entry_gone(src_dir, src_err, name); },
                           [&] { return bool(tree.open_folder(parent_rel)); }))
                throw;
            // A file that cannot be read keeps the copy the backup folder has.
            if (skipped_.count > skipped_before && status_at(dst_dir.get(), name)) note_kept_instead();
            continue;
        }
        if (outcome == CopyOutcome::special_skipped) {
            // Turned into something no copy can hold since the scan (or, on Windows, a cloud or
            // deduplication placeholder): said, never counted as updated.
            log("Elemento speciale ignorato: " + src_path);
            continue;
        }
        ++count;
        seen_.add(cache.last_key, cache.last_stamp);
        progress(double(pos + 1) / double(n) * 100.0, "Aggiornato: " + name);
    }
    if (!running()) return count;
    for (const std::string& rel : touched) match_folder_of_pass(source_root.get(), source, tree, rel, cache.abilities);
    for (const std::string& rel : plan.folders_to_match)
        match_folder_of_pass(source_root.get(), source, tree, rel, cache.abilities);
    return count;
}

}  // namespace salvadex
