// The full pass: reconcile deletions, make every folder, then copy every file.
#include <string>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/pass_support.h"

namespace salvadex {

long BackupEngine::full_backup(const std::string& source, const std::string& backup_folder) {
    // One walk of the source serves both the reconciliation and the item list; only the
    // backup folder changes in between, so a second walk would see the same source.
    SourceScan scan;
    scan_source(source, scan);
    for (const std::string& rel : scan.unlisted_rel)
        log("Cartella non leggibile ignorata: " + join_path(source, rel));

    const auto [gone_files, gone_folders] = find_deletions(scan, backup_folder);
    const long removed = remove_deleted_items(gone_files, gone_folders);

    long total = 0;
    for (const auto& item : scan.items) {
        if (item.type == EntryType::special) log("Elemento speciale ignorato: " + join_path(source, item.rel));
        else ++total;
    }

    long done = 0;
    for (const auto& item : scan.items) {
        if (item.type == EntryType::special) continue;
        if (!running()) break;
        if (item.type != EntryType::folder) continue;
        make_dirs(join_path(backup_folder, item.rel));
        ++done;
        progress(double(done) / double(total) * 100, "Cartella: " + base_name(item.rel));
    }

    std::string made_parent;  // files of one folder come together: make their parent once
    for (const auto& item : scan.items) {
        if (item.type == EntryType::special) continue;
        if (!running()) return done + removed;
        if (item.type == EntryType::folder) continue;
        const std::string target = join_path(backup_folder, item.rel);
        const size_t slash = item.rel.rfind('/');
        const std::string parent =
            slash == std::string::npos ? backup_folder : join_path(backup_folder, item.rel.substr(0, slash));
        if (parent != made_parent) {
            make_dirs(parent);
            made_parent = parent;
        }
        const std::string src = join_path(source, item.rel);
        if (copy_keeping_times(src, target, ctx_.guard, true) == CopyOutcome::special_skipped) {
            log("Elemento speciale ignorato: " + src);  // turned into one since the walk
            continue;
        }
        ++done;
        progress(double(done) / double(total) * 100, "File: " + base_name(item.rel));
    }
    return done + removed;
}

}  // namespace salvadex
