// Retention: keep the newest backup folders, as many as the limit, and remove the older ones;
// or, with the history chosen, keep folders by their age (history_retention.cpp).
//
// Folders are ordered by when their runs began, as the program's own records tell (names carry
// the local time of their making, which a change of time zone or a clock set back puts out of
// order); a folder without a record (made by an older version) by its name, else its creation
// time. A folder whose run never completed lacks most files: it never counts as one of the kept
// folders, and it goes once a complete folder newer than it exists. The current backup folder,
// which the run fills and the mirror writes into, is never removed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/backup_folder_name.h"
#include "engine/backup_records.h"
#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"
#include "engine/retention_entry.h"
#include "settings/backup_choices.h"

namespace salvadex {

namespace {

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

// Marks the entries (sorted oldest first) that go so that `keep` counted folders stay.
void choose_removals(std::vector<RetentionEntry>& entries, uint64_t keep) {
    // Complete folders count, and the current one, whose run is the one under way, as the
    // newest whatever its name or record say (a clock set back gives it an older one).
    std::vector<RetentionEntry*> counted;
    for (RetentionEntry& e : entries)
        if (e.complete && !e.current) counted.push_back(&e);
    for (RetentionEntry& e : entries)
        if (e.current) counted.push_back(&e);
    if (counted.size() > keep)
        for (size_t i = 0; i < counted.size() - keep; ++i) counted[i]->remove = !counted[i]->current;

    // A folder whose run never completed goes once a complete folder newer than it stays.
    std::optional<TimePoint> newest_complete;
    for (const RetentionEntry& e : entries)
        if (e.complete && !e.remove && (!newest_complete || e.when > *newest_complete)) newest_complete = e.when;
    for (RetentionEntry& e : entries)
        if (!e.complete && !e.current && newest_complete && e.when < *newest_complete) e.remove = true;
}

}  // namespace

void BackupEngine::manage_backup_limit(const std::string& destination, const std::string& source) {
    const std::string failed = "Errore nella gestione del limite di backup: ";
    try {
        const bool history = backup_history_on(ctx_.config);
        const auto stored = ctx_.config.find("backup_limit");
        const Json limit = stored ? *stored : Json(5);
        if (limit.is_null() && !history) return;

        std::vector<RetentionEntry> entries;
        const UniqueFolder dest = open_named_folder(destination);
        if (!dest && !is_missing_error(last_system_error()))
            throw system_error_on(last_system_error(), destination);
        if (dest) {
            for (const WalkEntry& e : list_folder_fd(dest.get(), destination)) {
                // Only names this program gives: a user's own "backup_holidays_photos" is never
                // counted, let alone removed.
                if (e.type != EntryType::folder || !is_backup_folder_name(e.name)) continue;
                const FolderRecord record = read_folder_record(dest.get(), e.name);
                const std::optional<TimePoint> named = parse_folder_stamp(e.name.substr(7));
                std::optional<TimePoint> when = record.made;
                if (!when) when = named;
                if (!when) when = creation_time(dest.get(), e.name);
                if (!when) continue;
                entries.push_back({*when, e.name, named, record.state != FolderRecord::State::open, false, false, {}});
            }
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RetentionEntry& a, const RetentionEntry& b) { return a.when < b.when; });
        uint64_t keep = 0;
        if (!history) {
            const size_t complete = size_t(std::count_if(entries.begin(), entries.end(),
                                                         [](const RetentionEntry& e) { return e.complete; }));
            // A limit edited by hand into something other than a whole number removes nothing.
            if (limit.is_number_float()) {
                if (double(complete) > limit.get<double>())
                    throw BackupError("il limite " + limit.dump() + " non è un numero intero");
                return;
            }
            if (!limit.is_number_integer()) throw BackupError("il limite " + limit.dump() + " non è un numero");
            // 0 or less keeps everything; a 0 read from the file is an unsigned number.
            if (limit.is_number_unsigned() ? limit.get<uint64_t>() == 0 : limit.get<int64_t>() <= 0) return;
            keep = limit.is_number_unsigned() ? limit.get<uint64_t>() : uint64_t(limit.get<int64_t>());
        }

        if (const auto current = ctx_.state.current_backup_folder()) {
            if (const auto current_id = folder_id_of_path(*current))
                for (RetentionEntry& e : entries) e.current = folder_id_at(dest.get(), e.name) == current_id;
        }
        if (history) choose_history_removals(entries, ctx_.now());
        else choose_removals(entries, keep);
        if (std::none_of(entries.begin(), entries.end(), [](const RetentionEntry& e) { return e.remove; })) return;

        const NamedFolder src = open_with_lineage(source);
        const FolderId src_id = src.id;
        const Lineage& source_line = src.lineage;
        const Lineage dest_line = lineage_of(dest.get(), destination);

        for (const RetentionEntry& e : entries) {
            if (!e.remove || e.current) continue;
            const std::string path = join_path(destination, e.name);
            const std::optional<ItemStatus> st = status_at(dest.get(), e.name);
            if (!st) continue;  // gone already
            if (nested(lineage_below(dest_line, item_id(*st)), source_line)) {
                log("Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo interno: " +
                    path);
                continue;
            }
            try {
                // Moved out of the backup names first: a removal cut off half-way never leaves
                // a half-emptied folder that a later run or retention takes for a backup.
                remove_backup_folder(dest.get(), e.name, destination, &src_id);
            } catch (const std::exception& err) {
                log("Errore nell'eliminare la cartella " + path + ": " + err.what());
                continue;
            }
            log(e.rule.empty() ? "Eliminata cartella backup: " + e.name
                               : "Eliminata cartella backup (" + e.rule + "): " + e.name);
            progress(0, "Eliminata cartella: " + e.name);
        }
        drop_empty_records_folder(dest.get());
    } catch (const std::exception& e) {
        log(failed + e.what());
    } catch (...) {
        log(failed + "errore sconosciuto");
    }
}

}  // namespace salvadex
