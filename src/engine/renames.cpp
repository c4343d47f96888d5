// File and folder rename detection: the copies of renamed items are moved inside the backup
// folder, so the full pass that follows finds them in place instead of copying them again.
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/pass_support.h"
#include "engine/rename_detect.h"
#include "engine/rename_key.h"
#include "engine/tree_compare.h"

namespace salvadex {

namespace {

bool keyable(const ScannedTree::Node& n) {
    return !(n.flags & ScannedTree::kStatFailed) && (n.type == EntryType::regular || n.type == EntryType::symlink);
}

// A move that the full pass following every rename can do without: the item went meanwhile (a
// live mirror moved or removed it), or the backup refuses the new name (the full pass then
// counts the item as not copied).
bool move_can_wait(const BackupError& e) {
    const int err = e.error_number();
    return is_missing_error(err) || classify_item_fault(err, ErrorSide::backup) == ItemFault::refused;
}

// Every folder on the way to rel, rel included.
void add_with_parents(std::string_view rel, std::vector<std::string>& out) {
    for (size_t at = 0; at != std::string_view::npos && !rel.empty();) {
        at = rel.find('/', at + 1);
        out.emplace_back(rel.substr(0, at));
    }
}

}  // namespace

RenameRecords move_renamed_files(const ScannedTree& source, FolderRef source_root, const ScannedTree& backup,
                                 BackupTree& tree, const TreeDifferences& diff, const DestinationAbilities& can,
                                 std::vector<std::string>& made) {
    RenameRecords records;
    if (diff.targets.empty() || diff.origins.empty()) return records;

    // Only ends whose kind, size and time meet one on the other side can take part; only they are read.
    std::unordered_set<RenameKey, RenameKeyHash> origin_groups;
    for (uint32_t o : diff.origins)
        if (keyable(backup.nodes[o])) origin_groups.insert(quick_key(backup.nodes[o], can));
    std::unordered_set<RenameKey, RenameKeyHash> both_groups;
    std::vector<bool> target_wanted(diff.targets.size()), origin_wanted(diff.origins.size());
    for (size_t k = 0; k < diff.targets.size(); ++k) {
        const ScannedTree::Node& n = source.nodes[diff.targets[k]];
        if (!keyable(n)) continue;
        const RenameKey q = quick_key(n, can);
        if (origin_groups.count(q)) target_wanted[k] = true, both_groups.insert(q);
    }
    if (both_groups.empty()) return records;
    for (size_t k = 0; k < diff.origins.size(); ++k) {
        const ScannedTree::Node& n = backup.nodes[diff.origins[k]];
        origin_wanted[k] = keyable(n) && both_groups.count(quick_key(n, can));
    }
    const auto target_keys = keys_of(source, source_root, diff.targets, target_wanted, can);
    const auto origin_keys = keys_of(backup, tree.folder(), diff.origins, origin_wanted, can);

    // Source map: among targets with one key, the one met last in walk order.
    std::unordered_map<RenameKey, uint32_t, RenameKeyHash> source_map;
    for (size_t k = 0; k < diff.targets.size(); ++k)
        if (target_keys[k]) source_map[*target_keys[k]] = diff.targets[k];
    // Backup map: the last origin per key, gone through in the order each key was first met.
    std::unordered_map<RenameKey, uint32_t, RenameKeyHash> backup_map;
    std::vector<RenameKey> order;
    for (size_t k = 0; k < diff.origins.size(); ++k) {
        if (!origin_keys[k]) continue;
        const auto [it, fresh] = backup_map.try_emplace(*origin_keys[k], diff.origins[k]);
        if (fresh) order.push_back(*origin_keys[k]);
        else it->second = diff.origins[k];
    }

    for (const RenameKey& key : order) {
        const auto s = source_map.find(key);
        if (s == source_map.end()) continue;
        const std::string new_rel = source.node_rel(s->second);
        const std::string old_rel = backup.node_rel(backup_map.at(key));
        {
            const UniqueFolder src_dir = open_folder_beneath(source_root, parent_part(new_rel));
            const BackupTree::Entry old_entry = tree.entry(old_rel);
            if (!src_dir || old_entry.dir == kNoFolder ||
                !same_content(src_dir.get(), std::string(last_part(new_rel)), old_entry.dir, old_entry.name, key.kind))
                continue;  // equal keys, different files: the full pass copies the new one
        }
        MoveOutcome moved;
        try {
            tree.make_folders(parent_part(new_rel));
            add_with_parents(parent_part(new_rel), made);
            if (!tree.look(old_rel)) continue;  // already moved away by an earlier record
            moved = tree.move(old_rel, new_rel, false);
        } catch (const BackupError& e) {
            if (!move_can_wait(e)) throw;
            continue;
        }
        // A file cannot go where a folder of the same name already holds an item of its name.
        if (moved == MoveOutcome::target_exists)
            throw os_error(already_exists_error(), join_path(tree.full(new_rel), std::string(last_part(old_rel))));
        records.emplace_back(old_rel, new_rel);
    }
    return records;
}

RenameRecords move_renamed_folders(const TreeDifferences& diff, const std::vector<std::string>& made,
                                   BackupTree& tree) {
    RenameRecords records;
    // Ordered sets: the pairing of several renames at once follows the order of the paths.
    const std::set<std::string> now_there(made.begin(), made.end());
    std::set<std::string> missing_from_source(diff.folders_only_in_backup.begin(), diff.folders_only_in_backup.end());
    std::set<std::string> missing_from_backup;
    for (const std::string& rel : diff.folders_only_in_source)
        if (!now_there.count(rel)) missing_from_backup.insert(rel);
    if (missing_from_source.empty() || missing_from_source.size() != missing_from_backup.size()) return records;

    for (const std::string& old_rel : missing_from_source) {
        for (const std::string& new_rel : missing_from_backup) {
            MoveOutcome moved;
            try {
                tree.make_folders(parent_part(new_rel));
                if (!tree.look(old_rel)) continue;  // went along with its parent
                moved = tree.move(old_rel, new_rel, true);
            } catch (const BackupError& e) {
                if (!move_can_wait(e)) throw;
                continue;
            }
            // A taken target is passed over: the full pass that follows puts the folder right.
            if (moved == MoveOutcome::target_exists) continue;
            records.emplace_back(old_rel, new_rel);
            break;
        }
    }
    return records;
}

namespace {

// What the two detections need when called on their own: both trees scanned and compared.
struct Detection {
    BackupTree tree;
    UniqueFolder source_root;
    DestinationAbilities can;
    ScannedTree src, bak;
    TreeDifferences diff;

    Detection(const std::string& source, const std::string& backup_folder, const DestinationAbilities& abilities)
        : tree(backup_folder), source_root(open_source_root(source)), can(abilities),
          src(scan_tree_at(source_root.get(), source, {})), bak(scan_tree_at(tree.folder(), backup_folder, {})),
          diff(compare_trees(src, bak, std::nullopt, can)) {}
};

}  // namespace

std::vector<std::pair<std::string, std::string>> BackupEngine::detect_renames(const std::string& source,
                                                                               const std::string& backup_folder) {
    if (!lexists(backup_folder)) return {};
    Detection d(source, backup_folder, abilities_for(BackupTree(backup_folder)));
    std::vector<std::string> made;
    return move_renamed_files(d.src, d.source_root.get(), d.bak, d.tree, d.diff, d.can, made);
}

std::vector<std::pair<std::string, std::string>> BackupEngine::detect_renamed_dirs(
    const std::string& source, const std::string& backup_folder) {
    if (!lexists(backup_folder)) return {};
    Detection d(source, backup_folder, abilities_for(BackupTree(backup_folder)));
    return move_renamed_folders(d.diff, {}, d.tree);
}

}  // namespace salvadex
