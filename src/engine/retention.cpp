// Retention: keep the newest backup folders, as many as the limit, and remove the older ones.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/backup_folder_name.h"
#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

struct RetentionEntry {
    TimePoint when;
    std::string name;
};

// The folder's creation time (birth time, or the status change time where none is kept).
std::optional<TimePoint> creation_time(FolderRef dir, const std::string& name) {
    const std::optional<int64_t> ns = created_ns_at(dir, name);
    if (!ns) return std::nullopt;
    return TimePoint(std::chrono::microseconds(*ns / 1000));
}

// The identity of entry `name` of dir when it is a real folder.
std::optional<FolderId> folder_id_at(FolderRef dir, const std::string& name) {
    const std::optional<ItemStatus> st = status_at(dir, name);
    if (!st || !item_is_folder(*st)) return std::nullopt;
    return item_id(*st);
}

// The identity of the folder the program made at `path` (its current backup folder).
std::optional<FolderId> folder_id_of_path(const std::string& path) {
    const UniqueFolder folder = open_named_folder(path);
    if (!folder) return std::nullopt;
    return id_of_folder(folder.get());
}

}  // namespace

void BackupEngine::manage_backup_limit(const std::string& destination, const std::string& source) {
    const std::string failed = "Errore nella gestione del limite di backup: ";
    try {
        const auto stored = ctx_.config.find("backup_limit");
        const Json limit = stored ? *stored : Json(5);
        if (limit.is_null()) return;

        std::vector<RetentionEntry> entries;
        const UniqueFolder dest = open_named_folder(destination);
        if (!dest && !is_missing_error(last_system_error()))
            throw system_error_on(last_system_error(), destination);
        if (dest) {
            for (const WalkEntry& e : list_folder_fd(dest.get(), destination)) {
                // Only names this program gives: a user's own "backup_holidays_photos" is never
                // counted, let alone removed.
                if (e.type != EntryType::folder || !is_backup_folder_name(e.name)) continue;
                std::optional<TimePoint> when = parse_folder_stamp(e.name.substr(7));
                if (!when) when = creation_time(dest.get(), e.name);
                if (!when) continue;
                entries.push_back({*when, e.name});
            }
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RetentionEntry& a, const RetentionEntry& b) { return a.when < b.when; });

        // A limit edited by hand into something other than a whole number removes nothing.
        if (limit.is_number_float()) {
            if (double(entries.size()) > limit.get<double>())
                throw BackupError("il limite " + limit.dump() + " non è un numero intero");
            return;
        }
        if (!limit.is_number_integer()) throw BackupError("il limite " + limit.dump() + " non è un numero");
        // 0 or less keeps everything; a 0 read from the file is an unsigned number.
        if (limit.is_number_unsigned() ? limit.get<uint64_t>() == 0 : limit.get<int64_t>() <= 0) return;
        const uint64_t keep = limit.is_number_unsigned() ? limit.get<uint64_t>() : uint64_t(limit.get<int64_t>());
        if (entries.size() <= keep) return;

        // The current backup folder, which the run has just filled and the mirror writes into,
        // counts as the newest whatever its name says (a clock set back gives it an older one).
        if (const auto current = ctx_.state.current_backup_folder()) {
            if (const auto current_id = folder_id_of_path(*current))
                std::stable_partition(entries.begin(), entries.end(), [&](const RetentionEntry& e) {
                    return folder_id_at(dest.get(), e.name) != current_id;
                });
        }

        const NamedFolder src = open_with_lineage(source);
        const FolderId src_id = src.id;
        const Lineage& source_line = src.lineage;
        const Lineage dest_line = lineage_of(dest.get(), destination);

        const size_t drop = entries.size() - size_t(keep);
        for (size_t i = 0; i < drop; ++i) {
            const RetentionEntry& e = entries[i];
            const std::string path = join_path(destination, e.name);
            const std::optional<ItemStatus> st = status_at(dest.get(), e.name);
            if (!st) continue;  // gone already
            if (nested(lineage_below(dest_line, item_id(*st)), source_line)) {
                log("Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo interno: " +
                    path);
                continue;
            }
            try {
                remove_tree_at(dest.get(), e.name, destination, &src_id);
            } catch (const std::exception& err) {
                log("Errore nell'eliminare la cartella " + path + ": " + err.what());
                continue;
            }
            log("Eliminata cartella backup: " + e.name);
            progress(0, "Eliminata cartella: " + e.name);
        }
    } catch (const std::exception& e) {
        log(failed + e.what());
    } catch (...) {
        log(failed + "errore sconosciuto");
    }
}

}  // namespace salvadex
