// Bringing the copy of one source item in line with it, where single events cannot say what
// happened: a folder moved in, renamed or replaced, two names exchanged, a lost queue, a path
// that no longer resolves. The comparison is the incremental pass's (change_scan.h,
// tree_compare.h) for that one folder tree; acting stays below the base folder's root and never
// passes through the source folder.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "engine/change_scan.h"
#include "engine/copy_file.h"
#include "engine/deletion_marker_text.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/folder_times.h"
#include "engine/pass_support.h"
#include "engine/tree_compare.h"
#include "engine/tree_walk.h"
#include "mirror/deletion_marker.h"
#include "mirror/mirror_operations.h"
#include "mirror/source_guard.h"

namespace salvadex {

namespace {

// No source file counts as edited since a time: only what differs from its copy is copied.
constexpr int64_t kNoEditTime = std::numeric_limits<int64_t>::max();

std::string join_rel(const std::string& a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return a;
    return a + "/" + std::string(b);
}

enum class SourceKind { missing, folder, other, unknown };

// What the source has at rel now, reached from its root without passing a link.
SourceKind source_kind(FolderRef root, const std::string& rel) {
    if (rel.empty()) return SourceKind::folder;
    const UniqueFolder dir = open_folder_beneath(root, parent_part(rel));
    if (!dir) {
        const int err = last_system_error();
        return is_missing_error(err) || is_not_folder_error(err) ? SourceKind::missing : SourceKind::unknown;
    }
    const std::optional<ItemStatus> st = status_at(dir.get(), std::string(last_part(rel)));
    if (!st) return is_missing_error(last_system_error()) ? SourceKind::missing : SourceKind::unknown;
    return item_is_folder(*st) ? SourceKind::folder : SourceKind::other;
}

constexpr char kAlignFailed[] = "Errore nell'allineamento: ";


}  // namespace

void MirrorOperations::align_immediately(const std::string& event_path, bool whole) {
    run_logged(kAlignFailed, [&](const Settings& s) { align(s, event_path, whole); });
}

void MirrorOperations::align(const Settings& s, const std::string& event_path, bool whole) {
    if (!at_or_below(s.source, event_path)) return;
    CheckedFolders found;
    const std::string base = base_of(s, found);
    if (base.empty()) return;
    std::string rel = relative_below(s.source, event_path).value_or(std::string());
    const UniqueFolder& source_root = found.source;
    const FolderId& source = found.source_id;
    BackupTree tree(std::move(found.base), base);

    // The nearest item the source still has at or above the event's path. A folder's own bits
    // are of that folder alone: gone or no folder any more, its own events say what became of it.
    SourceKind kind = source_kind(source_root.get(), rel);
    if (!whole && kind != SourceKind::folder) return;
    while (kind == SourceKind::missing && !rel.empty()) {
        rel = std::string(parent_part(rel));
        kind = source_kind(source_root.get(), rel);
        whole = true;
    }
    if (kind == SourceKind::unknown) return;  // unreadable: the next run says so
    if (passes_through_source(tree, rel, source)) {
        log(std::string(kThroughSourceLine) + tree.full(rel));
        return;
    }
    const std::string source_text = path_below(s.source, rel);

    if (kind == SourceKind::other) {
        // A file or link where the backup may still hold the copy of a folder.
        if (const std::optional<ItemStatus> there = tree.look(rel); there && item_is_folder(*there)) {
            const BackupTree::Entry e = tree.entry(rel);
            if (e.dir != kNoFolder) remove_tree_at(e.dir, e.name, tree.full(parent_part(rel)), &source);
        }
        (void)sync_file(s, source_text);
        return;
    }

    CopyCache cache;
    cache.abilities = abilities_for(tree.folder());
    if (!whole) {
        if (tree.open_folder(rel)) match_folder(source_root.get(), tree, rel, cache.abilities);
        return;
    }

    const UniqueFolder src_dir = open_folder_beneath(source_root.get(), rel);
    if (!src_dir) throw os_error(last_system_error(), source_text);
    const UniqueFolder dst_dir = tree.make_folders(rel);
    const ScannedTree src = scan_tree_at(src_dir.get(), source_text, {});
    const ScannedTree bak = scan_tree_at(dst_dir.get(), tree.full(rel), {});
    if (!src.root_listed) throw os_error(src.root_errno, source_text);
    const TreeDifferences diff = compare_trees(src, bak, kNoEditTime, cache.abilities);

    long changes = 0;
    const auto failed = [&](const std::exception& e) { log(std::string(kAlignFailed) + e.what()); };
    // Whether acting in the backup's folder `folder` would act in the source folder (a source
    // inside the backup folder): asked once per folder.
    std::map<std::string, bool> blocked_folders;
    const auto blocked = [&](const std::string& folder) {
        const auto [it, fresh] = blocked_folders.emplace(folder, false);
        if (fresh) it->second = passes_through_source(tree, folder, source);
        return it->second;
    };

    // Copies whose source item is gone (asked again now: it may be back), folders first; a
    // folder's copy also goes where the source has a file.
    for (const std::string& f : diff.folders_only_in_backup) {
        const std::string r = join_rel(rel, f);
        if (source_kind(source_root.get(), r) == SourceKind::folder || blocked(std::string(parent_part(r)))) continue;
        const BackupTree::Entry e = tree.entry(r);
        if (e.dir == kNoFolder) continue;  // went with a folder above it
        // The watcher may be writing into it still (events of its old path): tried again.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            try {
                remove_tree_at(e.dir, e.name, tree.full(parent_part(r)), &source);
                ++changes;
                break;
            } catch (const BackupError& err) {
                if (attempt < 3 && is_not_empty_error(err.error_number())) {
                    pause(0.1);
                    continue;
                }
                failed(err);
            }
        }
    }
    for (const uint32_t o : diff.origins) {
        const std::string r = join_rel(rel, bak.node_rel(o));
        const std::string name(last_part(r));
        // The program's own markers and copies in flight stay for the clean-up; a file that took
        // its place in the source is copied over it below.
        if (name.ends_with(kDeletionMarkerSuffix) || is_program_temporary_name(name) ||
            source_kind(source_root.get(), r) != SourceKind::missing || blocked(std::string(parent_part(r))))
            continue;
        const BackupTree::Entry e = tree.entry(r);
        if (e.dir == kNoFolder) continue;
        const auto lock = ctx_.guard.lock_entry(e.dir, e.name);  // not while a pass writes it
        if (const int err = unlink_file_(e.dir, e.name); err != 0 && !is_missing_error(err))
            failed(os_error(err, tree.full(r)));
        else ++changes;
    }

    std::vector<std::string> folders(diff.folders_to_match.size());
    std::transform(diff.folders_to_match.begin(), diff.folders_to_match.end(), folders.begin(),
                   [&](const std::string& f) { return join_rel(rel, f); });
    for (const std::string& f : diff.folders_only_in_source) {
        const std::string r = join_rel(rel, f);
        if (blocked(r)) continue;
        // Asked again now: a folder gone since the scan gets no copy.
        const SourceKind now = source_kind(source_root.get(), r);
        if (now == SourceKind::missing || now == SourceKind::other) continue;
        try {
            tree.make_folders(r);
            folders.push_back(r);
            ++changes;
        } catch (const BackupError& err) {
            failed(err);
        }
    }

    // What differs or is missing, folder by folder in walk order.
    std::vector<uint32_t> copies(diff.changed);
    copies.insert(copies.end(), diff.targets.begin(), diff.targets.end());
    std::sort(copies.begin(), copies.end());
    copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
    std::string parent = "\x01";  // none yet
    UniqueFolder from, to;
    for (const uint32_t i : copies) {
        const std::string r = join_rel(rel, src.node_rel(i));
        const std::string name(last_part(r));
        if (parent_part(r) != parent) {
            parent = std::string(parent_part(r));
            from = open_folder_beneath(source_root.get(), parent);
            to = UniqueFolder();
            // A source folder gone since the scan (renamed, deleted) gets no copy made again.
            if (!from) continue;
            try {
                if (!blocked(parent)) to = tree.make_folders(parent);
            } catch (const BackupError& err) {
                failed(err);
            }
            folders.push_back(parent);
        }
        if (!from || !to) continue;  // gone since the scan, or refused: its own events follow
        const std::string src_path = src.full(src.node_rel(i)), dst_path = tree.full(r);
        try {
            const CopyOutcome outcome = copy_keeping_times_at({from.get(), name.c_str(), src_path},
                                                              {to.get(), name.c_str(), dst_path}, ctx_.guard, false,
                                                              false, &cache);
            if (outcome == CopyOutcome::special_skipped) {
                log("Elemento speciale ignorato: " + src_path);
                continue;
            }
            drop_stale_deletion_marker(from.get(), to.get(), name);
            ++changes;
        } catch (const BackupError& err) {
            if (!entry_gone(from, 0, name)) failed(err);
        }
    }

    // Every copy is in place: the folders take their source's bits and times, this one last.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::erase(folders, rel);
    folders.push_back(rel);
    for (const std::string& f : folders) {
        if (blocked(f)) continue;
        try {
            match_folder(source_root.get(), tree, f, cache.abilities);
        } catch (const BackupError& err) {
            failed(err);
        }
    }
    if (changes > 0) {
        post_status("Cartella aggiornata: " + base_name(source_text));
        if (broad_refresh_due()) refresh_countdown();
    }
}

}  // namespace salvadex
