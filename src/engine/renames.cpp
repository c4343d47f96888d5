// File and folder rename detection: the copies of renamed items are moved inside the backup
// folder, so the full pass that follows finds them in place instead of copying them again.
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <unordered_map>

#include "engine/backup_engine.h"
#include "engine/backup_tree.h"
#include "engine/copy_file.h"
#include "engine/rename_detect.h"
#include "engine/rename_key.h"

namespace salvadex {

RenameStep move_renamed_files(const TreeScan& source, const TreeScan& backup) {
    RenameStep step;
    if (!backup.exists) return step;
    const CandidateKeys keys = candidate_keys(source, backup);

    // Source map: among files with one key, the one met last in walk order.
    std::unordered_map<RenameKey, size_t, RenameKeyHash> source_map;
    for (size_t i = 0; i < source.files.size(); ++i)
        if (keys.source[i]) source_map[*keys.source[i]] = i;
    if (source_map.empty()) return step;

    // Backup map: last path per key, gone through in the order each key was first met.
    std::unordered_map<RenameKey, size_t, RenameKeyHash> backup_map;
    std::vector<RenameKey> order;
    for (size_t i = 0; i < backup.files.size(); ++i) {
        if (!keys.backup[i]) continue;
        const auto [it, fresh] = backup_map.try_emplace(*keys.backup[i], i);
        if (fresh) order.push_back(*keys.backup[i]);
        else it->second = i;
    }

    for (const RenameKey& key : order) {
        const auto s = source_map.find(key);
        if (s == source_map.end()) continue;
        const std::string& new_rel = source.files[s->second].rel;
        const std::string& old_rel = backup.files[backup_map.at(key)].rel;
        if (new_rel == old_rel) continue;
        BackupTree tree(backup.top);
        tree.make_folders(parent_part(new_rel));
        step.touched = true;
        if (!tree.look(old_rel)) continue;  // already moved away by an earlier record
        // A file cannot go where a folder of the same name already holds an item of its name.
        if (tree.move(old_rel, new_rel, false) == MoveOutcome::target_exists)
            throw os_error(EEXIST, join_path(tree.full(new_rel), std::string(last_part(old_rel))));
        step.records.emplace_back(old_rel, new_rel);
    }
    return step;
}

RenameStep move_renamed_folders(const TreeScan& source, const TreeScan& backup) {
    RenameStep step;
    if (!backup.exists) return step;
    const auto source_set = folder_set(source);
    const auto backup_set = folder_set(backup);

    // Ordered sets: the pairing of several renames at once follows the order of the paths.
    std::set<std::string> missing_from_source, missing_from_backup;
    for (const std::string& rel : backup_set)
        if (!source_set.count(rel) && !below_unlisted(rel, source.unlisted)) missing_from_source.insert(rel);
    for (const std::string& rel : source_set)
        if (!backup_set.count(rel)) missing_from_backup.insert(rel);
    if (missing_from_source.empty() || missing_from_source.size() != missing_from_backup.size()) return step;

    for (const std::string& old_rel : missing_from_source) {
        BackupTree tree(backup.top);
        for (const std::string& new_rel : missing_from_backup) {
            tree.make_folders(parent_part(new_rel));
            step.touched = true;
            if (!tree.look(old_rel)) continue;  // went along with its parent
            // A taken target is passed over: the full pass that follows puts the folder right.
            if (tree.move(old_rel, new_rel, true) == MoveOutcome::target_exists) continue;
            step.records.emplace_back(old_rel, new_rel);
            break;
        }
    }
    return step;
}

std::vector<std::pair<std::string, std::string>> BackupEngine::detect_renames(const std::string& source,
                                                                               const std::string& backup_folder) {
    const TreeScan backup = scan_tree(backup_folder, ScanDepth::status);
    if (!backup.exists) return {};
    return move_renamed_files(scan_tree(source, ScanDepth::status), backup).records;
}

std::vector<std::pair<std::string, std::string>> BackupEngine::detect_renamed_dirs(
    const std::string& source, const std::string& backup_folder) {
    const TreeScan backup = scan_tree(backup_folder, ScanDepth::names);
    if (!backup.exists) return {};
    return move_renamed_folders(scan_tree(source, ScanDepth::names), backup).records;
}

}  // namespace salvadex
