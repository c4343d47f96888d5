// Start-up clean-up: backup folders whose removal a kill or a power cut left unfinished, files
// that a forced deletion could not remove and left a ".TO_DELETE" marker beside, the temporary
// files of copies cut off inside backup folders, and records of backup folders that are gone.
//
// Only what this program left behind is removed: a backup folder only when the program's own
// record says it set out to remove it (it moved the folder into its removal folder first), never
// for a file found inside it, which the source can supply (a "_TO_DELETE.txt" there is the
// user's data); a marker counts only in the exact form the forced deletion writes for the file
// beside it, so a user's own "report.docx.TO_DELETE" never costs the backup of report.docx; the
// source folder is never entered nor removed, wherever it lies; and everything is done through
// folders opened from the destination, never through a link.
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/backup_folder_name.h"
#include "engine/backup_records.h"
#include "engine/deletion_marker_text.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

constexpr size_t kMarkerSuffixLen = sizeof(kDeletionMarkerSuffix) - 1;
// Two short lines and a full path: anything larger is not a marker.
constexpr size_t kMaxMarkerBytes = 16 * 1024;

// Folders a walk keeps open at most; deeper folders are opened again from the top.
constexpr size_t kMaxHeld = 256;

// Where the last name of a full path starts (on Windows '/' separates names too).
size_t last_separator(const std::string& path) {
    return kPathSeparator == '/' ? path.rfind('/') : path.find_last_of("/\\");
}

// Whether `marker`, an entry of the open folder dir, is the marker the forced deletion wrote for
// `marked`, the entry beside it: a regular file of exactly the marker's form, whose recorded path
// ends with that name in this very folder (told by the folder's identity, so any spelling of the
// folder matches).
bool is_marker_for(FolderRef dir, const std::string& marker, const std::string& marked) {
    const std::optional<std::string> text = read_small_file_at(dir, marker, kMaxMarkerBytes);
    if (!text) return false;
    const std::optional<std::string> path = marked_path_in(*text);
    if (!path) return false;
    const size_t cut = last_separator(*path);
    if (cut == std::string::npos || path->compare(cut + 1, std::string::npos, marked) != 0) return false;
    // The root keeps its separator ("/", "C:\\").
    const bool root = cut == 0 || (*path)[cut - 1] == ':';
    const std::string folder = path->substr(0, root ? cut + 1 : cut);
    const UniqueFolder recorded = open_named_folder(folder);
    if (!recorded) return false;
    const std::optional<FolderId> recorded_id = id_of_folder(recorded.get());
    const std::optional<FolderId> here = id_of_folder(dir);
    return recorded_id && here && *recorded_id == *here;
}

// Drops the records (and their temporary files) of backup folders no longer in the destination:
// a record without its folder only takes room. Best effort; anything else there stays.
void drop_records_of_gone_folders(FolderRef dest, FolderRef records, const std::string& records_text) {
    for (const WalkEntry& e : list_folder_fd(records, records_text)) {
        if (e.type != EntryType::regular) continue;
        const std::optional<std::string> folder = folder_of_record(e.name);
        if (!folder) continue;
        if (const std::optional<ItemStatus> st = status_at(dest, *folder)) {
            if (item_is_folder(*st)) continue;
        } else if (!is_missing_error(last_system_error())) {
            continue;  // cannot tell whether it is there: the record stays
        }
        remove_entry_at(records, e.name, false);
    }
}

struct WalkFrame {
    UniqueFolder fd;  // invalid past kMaxHeld levels
    std::string path;
    std::string rel;
    std::vector<std::string> subs;
    size_t next = 0;
};

}  // namespace

void BackupEngine::cleanup_marked_folders(const std::string& destination, const std::string& source) {
    try {
        const UniqueFolder dest = open_named_folder(destination);
        if (!dest) {
            // No destination yet (or no folder there): nothing to clean.
            const int err = last_system_error();
            if (is_missing_error(err) || is_not_folder_error(err)) return;
            throw system_error_on(err, destination);
        }
        const NamedFolder src = open_with_lineage(source);
        const FolderId src_id = src.id;
        const Lineage& source_line = src.lineage;
        // A destination inside the source holds the user's own files, never a backup.
        refuse_destination_in_source(destination, source_line);

        // Backup folders on their way out: the retention moves a folder into the removal folder
        // before it deletes it, so what a removal cut off left lies there, and only there.
        if (const UniqueFolder records = open_records(dest.get(), false)) {
            const std::string records_text = join_path(destination, kRecordsFolder);
            if (const UniqueFolder removing = open_folder_beneath(records.get(), kRemovingFolder)) {
                const std::string removing_text = join_path(records_text, kRemovingFolder);
                const Lineage removing_line = lineage_of(removing.get(), removing_text);
                for (const WalkEntry& e : list_folder_fd(removing.get(), removing_text)) {
                    const std::string path = join_path(removing_text, e.name);
                    const std::optional<ItemStatus> st = status_at(removing.get(), e.name);
                    if (!st) continue;  // gone meanwhile
                    if (item_is_folder(*st) && nested(lineage_below(removing_line, item_id(*st)), source_line)) {
                        log("Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo "
                            "interno: " + path);
                        continue;
                    }
                    log("Trovata cartella marcata per cancellazione: " + path);
                    try {
                        remove_tree_at(removing.get(), e.name, removing_text, &src_id);
                        log("Cartella marcata cancellata con successo: " + path);
                    } catch (const std::exception& err) {
                        log("Impossibile cancellare cartella marcata " + path + ": " + err.what());
                    }
                }
            }
            try {
                drop_records_of_gone_folders(dest.get(), records.get(), records_text);
            } catch (const BackupError&) {
                // The records folder cannot be listed: its records stay for the next start-up.
            }
            drop_empty_records_folder(dest.get());
        }

        // A temporary file inside a backup folder is removed, unless the source holds a file of
        // that very name there (then it is a copy).
        const auto remove_temporary = [&](FolderRef dir, const std::string& here, const std::string& rel,
                                          const std::string& n) {
            const size_t slash = rel.find('/');
            if (!is_backup_folder_name(rel.substr(0, slash))) return;
            const UniqueFolder in_source =
                open_folder_beneath(src.folder.get(), slash == std::string::npos ? "" : rel.substr(slash + 1));
            if (in_source ? (status_at(in_source.get(), n) || !is_missing_error(last_system_error()))
                          : !is_missing_error(last_system_error()))
                return;
            const std::string path = join_path(here, n);
            if (const int err = remove_entry_at(dir, n, false); err != 0) {
                if (!is_missing_error(err))
                    log("Impossibile rimuovere il file temporaneo " + path + ": " + system_error_on(err, path).what());
                return;
            }
            log("File temporaneo rimosso: " + path);
        };

        // Marker files and temporary files, pre-order through the destination, never into a link
        // or the source.
        const auto visit = [&](FolderRef dir, const std::string& here, const std::string& rel,
                               const std::vector<WalkEntry>& files) {
            for (const WalkEntry& e : files) {
                const std::string& n = e.name;
                if (e.type == EntryType::regular && !rel.empty() && is_program_temporary_name(n)) {
                    remove_temporary(dir, here, rel, n);
                    continue;
                }
                if (e.type != EntryType::regular || n.size() <= kMarkerSuffixLen ||
                    n.compare(n.size() - kMarkerSuffixLen, kMarkerSuffixLen, kDeletionMarkerSuffix) != 0)
                    continue;
                const std::string name = n.substr(0, n.size() - kMarkerSuffixLen);
                if (!is_marker_for(dir, n, name)) continue;
                const std::string marked = join_path(here, name);
                log("Trovato file marcato per cancellazione: " + marked);
                if (const std::optional<ItemStatus> st = status_at(dir, name)) {
                    if (const int err = remove_entry_at(dir, name, false); err != 0) {
                        log("Impossibile cancellare file marcato " + marked + ": " + system_error_on(err, marked).what());
                        continue;
                    }
                    log("File marcato cancellato con successo: " + marked);
                }
                if (const int err = remove_entry_at(dir, n, false); err != 0 && !is_missing_error(err))
                    log("Impossibile cancellare file marcato " + marked + ": " +
                        system_error_on(err, join_path(here, n)).what());
            }
        };
        std::vector<WalkFrame> stack;
        // Lists the open folder, hands its files to visit and keeps it for its sub-folders.
        const auto enter = [&](UniqueFolder fd, std::string path, std::string rel) {
            const std::optional<FolderId> id = id_of_folder(fd.get());
            if (!id || *id == source_line.front()) return;
            WalkFrame frame{std::move(fd), std::move(path), std::move(rel), {}, 0};
            std::vector<WalkEntry> files;
            for (WalkEntry& e : list_folder_fd(frame.fd.get(), frame.path)) {
                if (e.type == EntryType::folder) frame.subs.push_back(std::move(e.name));
                else files.push_back(std::move(e));
            }
            visit(frame.fd.get(), frame.path, frame.rel, files);
            if (frame.subs.empty()) return;
            if (stack.size() >= kMaxHeld) frame.fd.reset();
            stack.push_back(std::move(frame));
        };
        enter(open_folder_beneath(dest.get(), ""), destination, "");
        while (!stack.empty()) {
            WalkFrame& top = stack.back();
            if (top.next == top.subs.size()) {
                stack.pop_back();
                continue;
            }
            const std::string& name = top.subs[top.next++];
            std::string rel = top.rel.empty() ? name : top.rel + '/' + name;
            std::string path = join_path(top.path, name);
            UniqueFolder sub = top.fd ? open_folder_beneath(top.fd.get(), name) : open_folder_beneath(dest.get(), rel);
            if (!sub) continue;  // gone, or no longer a folder: not visited
            try {
                enter(std::move(sub), std::move(path), std::move(rel));
            } catch (const BackupError&) {
                // A folder that cannot be listed is not visited; the walk goes on.
            }
        }
    } catch (const std::exception& e) {
        log(std::string("Errore durante la pulizia delle cartelle e file marcati: ") + e.what());
    } catch (...) {
        log("Errore durante la pulizia delle cartelle e file marcati: errore sconosciuto");
    }
}

}  // namespace salvadex
