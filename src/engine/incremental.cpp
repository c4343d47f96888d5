// The incremental pass: finds what changed since the last successful run, follows renames, and
// either copies just the changed files or hands over to the full pass.
//
// Each tree is walked once, with the status of every item; the change scan, both rename
// detections and the deletion test all work from those two walks. The source does not change
// because of our moves, so its walk stays good throughout; the backup folder is walked again
// only after a step has actually changed it. No file content is read unless size and
// modification time leave a rename possible.
#include <future>
#include <system_error>
#include <unordered_set>

#include "engine/backup_engine.h"
#include "engine/change_scan.h"
#include "engine/copy_file.h"
#include "engine/rename_detect.h"

namespace salvadex {

namespace {

// Whether the deletion reconciliation would find anything to remove: a backup item whose
// relative path the source does not have, unless it lies below a source folder that could not
// be listed (it may well still be there).
bool has_deletions(const TreeScan& source, const TreeScan& backup) {
    if (!backup.exists) return false;
    const auto gone = [&](const std::unordered_set<std::string>& present, const std::string& rel) {
        return !present.count(rel) && !below_unlisted(rel, source.unlisted);
    };
    const auto source_folders = folder_set(source);
    for (const ScannedFolder& f : backup.folders)
        if (gone(source_folders, f.rel)) return true;
    for (const std::string& rel : backup.unlisted)
        if (gone(source_folders, rel)) return true;
    if (backup.files.empty()) return false;
    const auto source_files = file_set(source);
    for (const ScannedFile& f : backup.files)
        if (gone(source_files, f.rel)) return true;
    return false;
}

// Scans both trees at the same time: they are independent, and the walk spends its time
// waiting on the kernel, so a second core (or the disk's queue) halves the wait.
std::pair<TreeScan, TreeScan> scan_both(const std::string& source, const std::string& backup_folder) {
    std::future<TreeScan> backup;
    try {
        backup = std::async(std::launch::async, [&] { return scan_tree(backup_folder, ScanDepth::status); });
    } catch (const std::system_error&) {  // no thread to be had: one after the other
        TreeScan src = scan_tree(source, ScanDepth::status_birth);
        return {std::move(src), scan_tree(backup_folder, ScanDepth::status)};
    }
    TreeScan src = scan_tree(source, ScanDepth::status_birth);
    return {std::move(src), backup.get()};
}

// What the pass has to do, worked out from one scan of each tree. The scans die with this
// function, so the full pass that may follow does not carry them along.
struct Plan {
    bool full_pass = false;
    std::vector<std::string> changed;  // relative paths, walk order
};

Plan plan_pass(const std::string& source, const std::string& backup_folder, const std::optional<TimePoint>& last) {
    // With no last backup time there is nothing to compare against: everything counts as
    // changed and new, so the full pass brings the backup folder in line.
    const bool all_new = !last.has_value();
    const int64_t last_ns = all_new ? 0 : to_ns(*last);  // file times keep nanoseconds
    const auto later = [&](const std::optional<int64_t>& t) { return all_new || (t && *t > last_ns); };

    auto [src, bak] = scan_both(source, backup_folder);

    // Change scan.
    if (!src.exists || !src.root_listed) throw os_error(src.root_errno, source);
    Plan plan;
    bool any_new = false;
    for (const ScannedFolder& f : src.folders)
        if (later(f.birth_ns)) any_new = true;
    for (const ScannedFile& f : src.files) {
        if (f.type == EntryType::special) continue;  // never copied, so never a change to back up
        if (f.stat_errno != 0) throw os_error(f.stat_errno, src.full(f.rel));
        if (!later(f.mtime_ns)) continue;
        plan.changed.push_back(f.rel);
        if (later(f.birth_ns)) any_new = true;
    }

    // Renames, then the deletion test.
    const RenameStep files = move_renamed_files(src, bak);
    if (files.touched) bak = scan_tree(backup_folder, ScanDepth::names);
    const RenameStep folders = move_renamed_folders(src, bak);
    if (!files.records.empty() || !folders.records.empty()) any_new = true;
    if (!any_new) {
        if (folders.touched) bak = scan_tree(backup_folder, ScanDepth::names);
        any_new = has_deletions(src, bak);
    }
    plan.full_pass = any_new;
    return plan;
}

}  // namespace

long BackupEngine::realtime_backup(const std::string& source, const std::string& backup_folder) {
    const Plan plan = plan_pass(source, backup_folder, ctx_.state.last_backup_time());
    if (plan.full_pass) return full_backup(source, backup_folder);

    // Only edited files (or none): copy just them.
    long count = 0;
    const size_t n = plan.changed.size();
    for (size_t pos = 0; pos < n; ++pos) {
        if (!running()) return count;
        const std::string& rel = plan.changed[pos];
        const std::string target = join_path(backup_folder, rel);
        make_dirs(parent_of(target));
        copy_keeping_times(join_path(source, rel), target, ctx_.guard, false);
        ++count;
        progress(double(pos + 1) / double(n) * 100.0, "Aggiornato: " + base_name(rel));
    }
    return count;
}

}  // namespace salvadex
