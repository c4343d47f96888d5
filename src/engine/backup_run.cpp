// The worker-thread body of a run: the new-folder decision, the pass, the record, one report.
#include <chrono>
#include <thread>
#include <string>

#include "engine/backup_engine.h"
#include "engine/backup_folder_name.h"
#include "engine/backup_records.h"
#include "engine/copy_file.h"
#include "engine/destination_check.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"
#include "engine/run_lock.h"
#include "engine/tree_walk.h"
#include "settings/backup_origin.h"
#include "settings/last_successful_backup.h"
#include "settings/local_wall_clock.h"

namespace salvadex {

namespace {

constexpr const char* kStopped = "Backup fermato dall'utente";
constexpr const char* kFailed = "Errore durante il backup: ";

// Whether the stored current backup folder may be updated in place: a real folder (not a link)
// directly in the destination, named as a backup folder, and apart from the source. A value
// edited by hand or left from other folder settings would otherwise have the pass empty a
// folder that is no backup.
bool usable_current_folder(const std::string& path, const std::string& destination, const Lineage& source) {
    if (path.empty() || path.back() == '/' || path.back() == kPathSeparator || !is_backup_folder_name(base_name(path)))
        return false;
    const UniqueFolder dest = open_named_folder(destination);
    const UniqueFolder parent = open_named_folder(parent_of(path));
    if (!dest || !parent) return false;
    // Opened as the entry it is: a link standing there is no backup folder.
    const UniqueFolder folder = open_folder_beneath(parent.get(), base_name(path));
    if (!folder) return false;
    const std::optional<FolderId> here = id_of_folder(folder.get());
    const std::optional<FolderId> up = id_of_folder(parent.get());
    const std::optional<FolderId> dest_id = id_of_folder(dest.get());
    if (!here || !up || !dest_id || !(*up == *dest_id)) return false;
    return !nested(lineage_below(lineage_of(dest.get(), destination), *here), source);
}

// Where a backup folder comes from: the source (open as source_id) and the destination, each by
// its text and identity.
BackupOrigin origin_of(const std::string& folder, const std::string& source, FolderId source_id,
                       const std::string& destination) {
    const UniqueFolder dest = open_named_folder(destination);
    const std::optional<FolderId> dest_id = dest ? id_of_folder(dest.get()) : std::nullopt;
    if (!dest_id) throw os_error(last_system_error(), destination);
    return {folder, {folder_text_key(source), source_id.dev, source_id.ino},
            {folder_text_key(destination), dest_id->dev, dest_id->ino}};
}

// Whether the stored origin says that `folder` was made from this very source folder into this
// destination. The destination's identity was checked before the run began, and the folder was
// found directly in it, so its name is all that is left to compare.
bool made_from(const ConfigStore& config, const std::string& folder, const std::string& source, FolderId source_id,
               const std::string& destination) {
    const std::optional<BackupOrigin> origin = read_backup_origin(config);
    return origin && base_name(origin->folder) == base_name(folder) &&
           folder_text_key(origin->source.path) == folder_text_key(source) &&
           folder_text_key(origin->destination.path) == folder_text_key(destination) &&
           origin->source.device == source_id.dev && origin->source.inode == source_id.ino;
}

// The newest backup folder of dest whose run completed from the source folder source_id, by its
// record: what a new folder shares its unchanged files from when the current one is not to be
// trusted (its run was cut off). Empty when there is none.
std::string newest_complete_from(const std::string& destination, FolderId source_id) {
    const UniqueFolder dest = open_named_folder(destination);
    if (!dest) return {};
    std::string best;
    TimePoint best_made{};
    try {
        for (const WalkEntry& e : list_folder_fd(dest.get(), destination)) {
            if (e.type != EntryType::folder || !is_backup_folder_name(e.name)) continue;
            const FolderRecord rec = read_folder_record(dest.get(), e.name);
            if (rec.state != FolderRecord::State::complete || !rec.made || !rec.source || !(*rec.source == source_id))
                continue;
            if (best.empty() || *rec.made > best_made) best = e.name, best_made = *rec.made;
        }
    } catch (const BackupError&) {
        return {};
    }
    return best.empty() ? std::string() : join_path(destination, best);
}

}  // namespace

bool BackupEngine::should_create_new_backup_folder() {
    const auto interval = ctx_.config.find("backup_interval_hours");
    if (!interval || interval->is_null()) return false;
    const auto created = ctx_.config.find("last_backup_folder_creation");
    if (!created || created->is_null()) return true;
    if (created->is_string() && created->get_ref<const std::string&>().empty()) return true;
    if (!created->is_string() || !interval->is_number()) return true;
    const auto since = parse_iso(created->get_ref<const std::string&>());
    if (!since) return true;
    // Wall-clock time, as the countdown counts it: across a change to or from daylight saving
    // time the folder's age follows the clock on the wall.
    const double elapsed = double((local_wall_clock(ctx_.now()) - local_wall_clock(*since)).count()) / 1e6;
    return elapsed >= interval->get<double>() * 3600;
}

std::string BackupEngine::make_backup_folder(const std::string& destination) {
    const std::string path = join_path(destination, "backup_" + format_folder_stamp(ctx_.now()));
    make_dirs(path);  // an existing folder of that name (same second) is reused
    return path;
}

std::string BackupEngine::begin_new_folder(const std::string& source, FolderId source_id, const std::string& destination,
                                           const std::optional<std::string>& new_folder_date) {
    // A folder of this second that is not this source's own backup (the one just left behind
    // after a change of source) is never reused: the pass would turn it into a copy of this
    // source. The next second gives a name of its own.
    const std::optional<std::string> left = ctx_.state.current_backup_folder();
    const auto taken_by_another = [&] {
        const std::string path = join_path(destination, "backup_" + format_folder_stamp(ctx_.now()));
        return left && base_name(*left) == base_name(path) && open_named_folder(path) &&
               !made_from(ctx_.config, path, source, source_id, destination);
    };
    for (int tries = 0; taken_by_another(); ++tries) {
        if (tries == 3)
            throw BackupError("esiste già una cartella di backup con lo stesso nome, fatta da un'altra cartella sorgente: " +
                              join_path(destination, "backup_" + format_folder_stamp(ctx_.now())));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const std::string folder = make_backup_folder(destination);
    const std::string created = format_iso(ctx_.now());
    {
        // Until its run completes, the folder is recorded as open: the retention never counts it
        // as one of the backups to keep, and no later folder takes it as complete.
        const UniqueFolder dest = open_named_folder(destination);
        if (!dest) throw os_error(last_system_error(), destination);
        record_folder_open(dest.get(), base_name(folder), ctx_.now(), source_id);
    }
    const Json origin = origin_to_json(origin_of(folder, source, source_id, destination));
    ctx_.state.set_current_backup_folder(folder);
    // Recorded before the pass: a run cut off mid-pass leaves this folder current, and the next
    // run finds the copies it lacks and completes it.
    if (new_folder_date) ctx_.state.set_is_first_backup(false);
    ctx_.config.with_lock([&](Json& r) {
        r["current_backup_folder"] = folder;
        r[kBackupOriginKey] = origin;
        r["last_backup_folder_creation"] = created;
        if (new_folder_date) {
            r["is_first_backup"] = false;
            r["last_backup_date"] = *new_folder_date;
        }
    });
    ctx_.config.save_config();
    return folder;
}

FolderRecord BackupEngine::record_of(const std::string& folder) {
    const UniqueFolder dest = open_named_folder(parent_of(folder));
    return dest ? read_folder_record(dest.get(), base_name(folder)) : FolderRecord{};
}

void BackupEngine::record_complete(const std::string& destination, const std::string& folder, FolderId source_id) {
    const UniqueFolder dest = open_named_folder(destination);
    if (!dest) throw os_error(last_system_error(), destination);
    const std::string name = base_name(folder);
    // A folder keeps the time its first run began; one made by an older version takes its name's.
    const FolderRecord rec = read_folder_record(dest.get(), name);
    std::optional<TimePoint> made = rec.made;
    if (!made && is_backup_folder_name(name)) made = parse_folder_stamp(name.substr(7));
    if (!made) made = ctx_.now();
    seen_.finish();
    record_folder_complete(dest.get(), name, *made, source_id, seen_);
}

void BackupEngine::record_folder_completed(const std::string& folder, const std::string& source) {
    const UniqueFolder src = open_named_folder(source);
    const std::optional<FolderId> id = src ? id_of_folder(src.get()) : std::nullopt;
    if (!id) throw os_error(last_system_error(), source);
    record_complete(parent_of(folder), folder, *id);
}

void BackupEngine::run_backup(const std::string& source, const std::string& destination) {
    std::pair<bool, std::string> outcome;
    try {
        outcome = run_locked(source, destination);
    } catch (const std::exception& e) {
        outcome = {false, std::string(kFailed) + e.what()};
    } catch (...) {
        outcome = {false, std::string(kFailed) + "errore sconosciuto"};
    }
    // Reported once the run lock is given back, so that a run started from the report finds it free.
    try {
        if (ctx_.report) ctx_.report(outcome.first, outcome.second);
    } catch (...) {
    }
}

std::pair<bool, std::string> BackupEngine::run_locked(const std::string& source, const std::string& destination) {
    if (!running()) return {false, kStopped};
    const RunLock lock(ctx_.config.path().string() + ".lock");
    if (!lock.held()) return {false, std::string(kFailed) + "un altro backup è già in corso"};

    // The run must not make a folder, nor let the retention drop an old backup, for a source
    // that is not there.
    const UniqueFolder source_fd = open_named_folder(source);
    if (!source_fd) throw os_error(last_system_error(), source);
    const Lineage source_line = lineage_of(source_fd.get(), source);
    // A destination inside the source would make every backup copy the older ones.
    refuse_destination_in_source(destination, source_line);
    // Nothing is written, the forced flag included, onto a destination that is not the one the
    // backups went to.
    if (const auto problem = destination_problem(ctx_.config, ctx_.state.current_backup_folder(), destination))
        return {false, std::string(kFailed) + *problem};

    const std::string date = format_date(ctx_.now());

    // New-folder decision; a forced flag is taken and saved before anything else.
    bool new_folder;
    const bool forced = ctx_.config.with_lock([](Json& r) {
        const auto it = r.find("force_new_backup_folder");
        if (it == r.end() || !it->is_boolean() || !it->get<bool>()) return false;
        *it = false;
        return true;
    });
    if (forced) {
        ctx_.config.save_config();
        new_folder = true;
    } else {
        const auto interval = ctx_.config.find("backup_interval_hours");
        if (!interval || interval->is_null()) new_folder = ctx_.state.is_first_backup();
        else new_folder = ctx_.state.is_first_backup() || should_create_new_backup_folder();
    }

    std::string folder;
    long count = 0;
    if (new_folder) {
        // The folder that was current, when it passes the checks that would let this run update
        // it, lends its unchanged files to the new one.
        const auto current = ctx_.state.current_backup_folder();
        std::string previous = current && usable_current_folder(*current, destination, source_line) &&
                                       made_from(ctx_.config, *current, source, source_line.front(), destination)
                                   ? *current
                                   : std::string();
        // A current folder whose run was cut off lacks files: the newest complete folder of this
        // source lends them instead, so the new folder is no full copy.
        if (previous.empty() || record_of(previous).state == FolderRecord::State::open) {
            const std::string complete = newest_complete_from(destination, source_line.front());
            if (!complete.empty()) previous = complete;
        }
        folder = begin_new_folder(source, source_line.front(), destination, date);
        count = full_backup(source, folder, previous);
        ctx_.config.set("last_backup_folder_creation", format_iso(ctx_.now()));
        if (!running()) return {false, kStopped};
        record_complete(destination, folder, source_line.front());
        // Only now: a failed or stopped pass must never leave fewer complete backups than before,
        // and a run that could not copy an item at all keeps every older folder, where the item
        // may still stand.
        if (skipped_.count > 0)
            log("Nessuna cartella di backup eliminata: " + std::to_string(skipped_.count) +
                " elementi non copiati in questo backup, ad esempio " + skipped_.first);
        else
            manage_backup_limit(destination, source);
    } else {
        const auto current = ctx_.state.current_backup_folder();
        const bool usable = current && usable_current_folder(*current, destination, source_line);
        // A backup folder is only ever brought up to date from its own source: one made from
        // another source, into another destination, or whose origin cannot be told, is kept
        // as it is.
        const bool own = usable && made_from(ctx_.config, *current, source, source_line.front(), destination);
        if (!own) {
            if (current && !usable) log("Cartella di backup corrente non valida, ne verrà creata una nuova: " + *current);
            else if (current)
                log("Non risulta che la cartella di backup corrente sia stata fatta da questa cartella sorgente "
                    "in questa destinazione, ne verrà creata una nuova: " + *current);
            folder = begin_new_folder(source, source_line.front(), destination, std::nullopt);
            count = full_backup(source, folder);
        } else {
            folder = *current;
            count = realtime_backup(source, folder);
        }
    }

    if (!running()) return {false, kStopped};
    if (!new_folder) record_complete(destination, folder, source_line.front());

    const TimePoint finished = ctx_.now();
    ctx_.state.set_last_backup_time(finished);
    ctx_.config.set("last_backup", format_iso(finished));
    // A run that left items behind is recorded as a run, not as a success: the tray keeps telling
    // when everything last went through.
    if (skipped_.count == 0 && skipped_.kept == 0) store_last_successful_backup(ctx_.config, finished);
    ctx_.config.save_config();

    // Items skipped on the way (refused by the backup, unreadable in the source) make the run a
    // failure that says how many. The incremental pass compares every item with its copy, not
    // only times with the last run, so recording the run above loses none of them.
    if (skipped_.count > 0 || skipped_.kept > 0) {
        std::string text = "Backup completato con errori: ";
        if (skipped_.count > 0)
            text += std::to_string(skipped_.count) + " elementi non copiati, ad esempio " + skipped_.first;
        if (skipped_.count > 0 && skipped_.kept > 0) text += "; ";
        if (skipped_.kept > 0)
            text += std::to_string(skipped_.kept) + " elementi non aggiornati: tenuta la copia precedente, ad esempio " +
                    skipped_.kept_first;
        return {false, text};
    }

    const std::string name = base_name(folder);
    if (new_folder) return {true, "Nuova cartella backup creata! " + std::to_string(count) + " elementi copiati in " + name};
    return {true, "Backup incrementale completato! " + std::to_string(count) + " elementi aggiornati in " + name};
}

}  // namespace salvadex
