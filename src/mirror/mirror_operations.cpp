#include "mirror/mirror_operations.h"

#include <exception>

#include "engine/backup_tree.h"
#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/tree_walk.h"
#include "mirror/deletion_marker.h"
#include "mirror/source_guard.h"
#include "settings/backup_origin.h"

namespace salvadex {

namespace {

int error_number_of(const std::exception& e) {
    const auto* b = dynamic_cast<const BackupError*>(&e);
    return b ? b->error_number() : 0;
}

bool is_file_system_error(const std::exception& e) { return dynamic_cast<const BackupError*>(&e) != nullptr; }

// Whether a source lookup failed because the item is no longer there by that path.
bool moved_on(int err) { return is_missing_error(err) || is_not_folder_error(err); }

// Whether the folder named by text is the one the origin recorded.
bool is_recorded_folder(const std::string& text, const OriginFolder& recorded, UniqueFolder* keep = nullptr) {
    UniqueFolder folder = open_named_folder(folder_text_key(text));
    const std::optional<FolderId> id = folder ? id_of_folder(folder.get()) : std::nullopt;
    if (!id || id->dev != recorded.device || id->ino != recorded.inode) return false;
    if (keep) *keep = std::move(folder);
    return true;
}

}  // namespace

MirrorOperations::MirrorOperations(MirrorContext ctx)
    : ctx_(std::move(ctx)), unlink_file_(unlink_file_at) {}

std::optional<MirrorOperations::Settings> MirrorOperations::read_settings() const {
    auto [source, destination] = ctx_.folder_settings();
    if (source.empty() || destination.empty()) return std::nullopt;
    return Settings{std::move(source), std::move(destination)};
}

std::string MirrorOperations::base_of(const Settings& s, CheckedFolders& found) const {
    // Only the current backup folder, and only while it is the copy of these very folders: with
    // none, or one made from another source or into another destination, nothing is mirrored
    // (the next run makes a new backup folder and copies everything).
    std::optional<std::string> current = ctx_.state.current_backup_folder();
    if (!current || current->empty()) return {};
    const std::optional<BackupOrigin> origin = read_backup_origin(ctx_.config);
    if (!origin || !origin_names(*origin, *current, s.source, s.destination)) return {};
    // The folders must still be those the backup was made from and into: with the destination's
    // disk unplugged, or the source removed or unmounted, the mirror pauses rather than write
    // onto another disk or empty the backup. It goes on by itself once they are back. The backup
    // folder is never made again: only a run makes one, and one made here could land on the
    // system disk in place of an unplugged one.
    UniqueFolder destination, base;
    if (!is_recorded_folder(s.destination, origin->destination, &destination)) {
        note_pause("la cartella di destinazione " + folder_text_key(s.destination) + " non è disponibile",
                   "Sincronizzazione in pausa: cartella di destinazione non disponibile");
        return {};
    }
    if (!(base = open_folder_beneath(destination.get(), base_name(*current)))) {
        note_pause("la cartella di backup " + *current + " non è disponibile",
                   "Sincronizzazione in pausa: cartella di backup non disponibile");
        return {};
    }
    UniqueFolder source;
    if (!is_recorded_folder(s.source, origin->source, &source)) {
        note_pause("la cartella sorgente " + folder_text_key(s.source) + " non è disponibile",
                   "Sincronizzazione in pausa: cartella sorgente non disponibile");
        return {};
    }
    note_running(*current);
    found = CheckedFolders{FolderId{origin->source.device, origin->source.inode}, std::move(source), std::move(base)};
    return std::move(*current);
}

void MirrorOperations::note_pause(const std::string& why, const std::string& status) const {
    {
        std::lock_guard lock(pause_mutex_);
        if (paused_why_ == why) return;
        paused_why_ = why;
    }
    log("Sincronizzazione in pausa: " + why);
    post_status(status);
    if (ctx_.notify_pause) ctx_.notify_pause(status);
}

void MirrorOperations::note_running(const std::string& folder) const {
    {
        std::lock_guard lock(pause_mutex_);
        if (paused_why_.empty()) return;
        paused_why_.clear();
    }
    log("Sincronizzazione ripresa: " + folder);
    post_status("Sincronizzazione ripresa");
}

std::optional<GuardedPlace> MirrorOperations::guarded_place(const MirrorTarget& target,
                                                            const CheckedFolders& found) const {
    GuardedPlace place = walk_guarded(found.base.get(), target.rel, found.source_id);
    if (!place.through_source) return place;
    log(std::string(kThroughSourceLine) + path_below(target.base, target.rel));
    return std::nullopt;
}

std::optional<FolderId> MirrorOperations::source_id() const {
    const std::optional<Settings> s = read_settings();
    if (!s) return std::nullopt;
    const UniqueFolder source = open_named_folder(s->source);
    if (!source) return std::nullopt;
    return id_of_folder(source.get());
}

bool MirrorOperations::broad_refresh_due() const {
    if (ctx_.state.backup_running) return false;
    if (ctx_.state.backup_scheduled) return true;
    const Json stored = ctx_.config.get("backup_scheduled");
    return stored.is_boolean() && stored.get<bool>();
}

bool MirrorOperations::narrow_refresh_due() const {
    return ctx_.state.backup_scheduled && !ctx_.state.backup_running;
}

void MirrorOperations::post_status(const std::string& text) const {
    if (ctx_.post_status) ctx_.post_status(text);
}

void MirrorOperations::refresh_countdown() const {
    if (ctx_.request_countdown_refresh) ctx_.request_countdown_refresh();
}

void MirrorOperations::log(const std::string& line) const {
    if (ctx_.log) ctx_.log(line);
}

void MirrorOperations::pause(double seconds) const {
    if (ctx_.pause) ctx_.pause(seconds);
}

DestinationAbilities MirrorOperations::abilities_for(FolderRef base) {
    const std::optional<FolderId> id = id_of_folder(base);
    if (!id) return {};
    std::lock_guard lock(abilities_mutex_);
    if (!abilities_ || abilities_->first != *id) abilities_.emplace(*id, probe_destination(base));
    return abilities_->second;
}

// Copying a file

void MirrorOperations::run_logged(const char* failure, const std::function<void(const Settings&)>& body) {
    try {
        if (const std::optional<Settings> s = read_settings()) body(*s);
    } catch (const std::exception& e) {
        log(failure + std::string(e.what()));
    }
}

SyncOutcome MirrorOperations::sync_file_immediately(const std::string& event_path) {
    SyncOutcome outcome = SyncOutcome::done;
    run_logged("Errore nella sincronizzazione immediata: ",
               [&](const Settings& s) { outcome = sync_file(s, event_path); });
    return outcome;
}

SyncOutcome MirrorOperations::sync_file(const Settings& s, const std::string& event_path) {
    CheckedFolders found;
    const std::optional<MirrorTarget> target = mirror_target(s.source, base_of(s, found), event_path);
    if (!target) return SyncOutcome::done;
    // One walk down the backup folder checks the way and opens the folder the copy goes in.
    const std::optional<GuardedPlace> place = guarded_place(*target, found);
    if (!place) return SyncOutcome::done;
    const std::string name(last_part(target->rel));

    // The source item, reached from the source folder just checked, passing no link below it.
    const UniqueFolder source_dir = open_folder_beneath(found.source.get(), parent_part(target->rel));
    if (!source_dir && moved_on(last_system_error())) return SyncOutcome::align;
    if (!source_dir) throw os_error(last_system_error(), parent_of(event_path));
    const std::optional<ItemStatus> looked = status_at(source_dir.get(), name);
    if (!looked && moved_on(last_system_error())) return SyncOutcome::align;
    if (!looked) throw os_error(last_system_error(), event_path);
    if (item_is_folder(*looked)) return SyncOutcome::align;  // a folder took the file's name

    BackupTree tree(std::move(found.base), target->base);
    const std::string target_path = tree.full(target->rel);
    // The folders on the way exist (the walk opened them) or are made now.
    UniqueFolder made;
    FolderRef target_dir = place->holder;
    std::optional<ItemStatus> there = place->status;
    if (target_dir == kNoFolder) {
        made = tree.make_folders(parent_part(target->rel));
        target_dir = made.get();
        there = status_at(target_dir, name);
    } else {
        ensure_owner_can_write(target_dir);
    }
    // The copy replaces the old one by a rename, never by deleting it first; a folder standing
    // there is no old copy of this file.
    if (there && item_is_folder(*there)) return SyncOutcome::align;  // the copy of a folder the file replaced
    CopyCache cache;
    cache.abilities = abilities_for(tree.folder());
    CopyOutcome outcome;
    try {
        outcome = copy_keeping_times_at({source_dir.get(), name.c_str(), event_path},
                                        {target_dir, name.c_str(), target_path}, ctx_.guard, false, false, &cache,
                                        &*looked);
    } catch (const BackupError& e) {
        // Gone between its look and its copy (an editor's temporary file renamed on at once).
        if (e.side() == ErrorSide::source && moved_on(e.error_number())) return SyncOutcome::align;
        throw;
    }
    if (outcome == CopyOutcome::special_skipped) {
        log("Elemento speciale ignorato: " + event_path);
        return SyncOutcome::done;
    }
    drop_stale_deletion_marker(source_dir.get(), target_dir, name);
    post_status("File aggiornato: " + base_name(event_path));
    if (broad_refresh_due()) refresh_countdown();
    return SyncOutcome::done;
}

// Making a folder

void MirrorOperations::sync_folder_immediately(const std::string& event_path) {
    run_logged("Errore nella sincronizzazione cartella: ", [&](const Settings& s) { sync_folder(s, event_path); });
}

void MirrorOperations::sync_folder(const Settings& s, const std::string& event_path) {
    CheckedFolders found;
    const std::optional<MirrorTarget> target = mirror_target(s.source, base_of(s, found), event_path);
    if (!target || !guarded_place(*target, found)) return;
    // Only while the source has a folder there: a report that comes late (the folder renamed or
    // deleted since, or a file in its place) must not bring back the copy of a name that is gone.
    // Its own events, or the alignment, carry over what became of it.
    if (const UniqueFolder source_dir = open_folder_beneath(found.source.get(), parent_part(target->rel))) {
        const std::string name(last_part(target->rel));
        const std::optional<ItemStatus> looked = status_at(source_dir.get(), name);
        if (looked ? !item_is_folder(*looked) : moved_on(last_system_error())) return;
    } else if (moved_on(last_system_error())) {
        return;
    }
    BackupTree tree(std::move(found.base), target->base);
    tree.make_folders(target->rel);
    post_status("Cartella creata: " + base_name(event_path));
    if (broad_refresh_due()) refresh_countdown();
}

// Deleting

std::optional<MirrorOperations::HeldTarget> MirrorOperations::existing_target(
    const Settings& s, const std::string& event_path) const {
    CheckedFolders found;
    std::optional<MirrorTarget> target = mirror_target(s.source, base_of(s, found), event_path);
    if (!target) return std::nullopt;
    std::optional<GuardedPlace> place = guarded_place(*target, found);
    if (!place || !place->status) return std::nullopt;
    // The holder may be the backup folder itself: it stays open with it.
    return HeldTarget{std::move(*target), std::move(found.base), std::move(*place)};
}

void MirrorOperations::delete_file_immediately(const std::string& event_path) {
    run_logged("Errore nell'eliminazione immediata: ", [&](const Settings& s) {
        if (const auto there = existing_target(s, event_path)) _delete_file_with_retry(*there, event_path);
    });
}

void MirrorOperations::delete_folder_immediately(const std::string& event_path) {
    run_logged("Errore nell'eliminazione cartella: ", [&](const Settings& s) {
        const auto there = existing_target(s, event_path);
        if (!there) return;
        if (item_is_folder(*there->place.status)) _delete_folder_with_retry(*there, event_path);
        else _delete_file_with_retry(*there, event_path);
    });
}

std::string MirrorOperations::HeldTarget::holder_path() const {
    return path_below(target.base, parent_part(target.rel));
}

std::string MirrorOperations::HeldTarget::name() const { return std::string(last_part(target.rel)); }

// What stands at the target now, looked at in the folder the guard walked to. Throws BackupError
// naming the target when nothing is there.
ItemStatus MirrorOperations::HeldTarget::look() const {
    const std::optional<ItemStatus> st = status_at(place.holder, name());
    if (!st) throw os_error(last_system_error(), path_below(target.base, target.rel));
    return *st;
}

void MirrorOperations::_delete_file_with_retry(const HeldTarget& held, const std::string& event_path,
                                               int attempts) {
    const std::string name = base_name(event_path);
    const std::string target_path = path_below(held.target.base, held.target.rel);
    const FolderRef dir = held.place.holder;
    const std::string entry = held.name();
    // Removes what stands at the target: a folder with its content, anything else as the entry
    // it is. `forced`: the owner may first write in the folder that holds it.
    const auto remove = [&](bool forced) {
        if (item_is_folder(held.look())) {
            if (forced) {
                force_delete_in(held);
            } else {
                const std::optional<FolderId> spare = source_id();
                remove_tree_at(dir, entry, held.holder_path(), spare ? &*spare : nullptr);
            }
            post_status("Cartella eliminata: " + name);
            return;
        }
        if (forced) ensure_owner_can_write(dir);
        {
            const DeletionAllowance allowed = forced ? allow_deletion_at(dir, entry) : DeletionAllowance();
            const auto lock = ctx_.guard.lock_entry(dir, entry);  // not while a pass writes it
            if (const int err = unlink_file_(dir, entry); err != 0) throw os_error(err, target_path);
        }
        post_status("File eliminato: " + name);
    };

    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            remove(false);
            if (narrow_refresh_due()) refresh_countdown();
            return;
        } catch (const std::exception& e) {
            if (is_permission_error(error_number_of(e))) {
                if (attempt < attempts) {
                    pause(0.3);
                    continue;
                }
                try {
                    remove(true);
                } catch (const std::exception& forced) {
                    log("Impossibile eliminare " + target_path + ": " + forced.what());
                }
                return;
            }
            log("Errore nell'eliminazione (tentativo " + std::to_string(attempt) + "): " + e.what());
            if (attempt < attempts) pause(0.3);
        }
    }
}

void MirrorOperations::_delete_folder_with_retry(const HeldTarget& held, const std::string& event_path,
                                                 int attempts) {
    const std::string name = base_name(event_path);
    const std::string target_path = path_below(held.target.base, held.target.rel);
    const std::optional<FolderId> spare = source_id();

    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            if (!item_is_folder(held.look())) throw os_error(not_folder_error(), target_path);
            remove_tree_at(held.place.holder, held.name(), held.holder_path(), spare ? &*spare : nullptr);
            post_status("Cartella eliminata: " + name);
            if (narrow_refresh_due()) refresh_countdown();
            return;
        } catch (const std::exception& e) {
            if (!is_file_system_error(e)) {
                log("Errore nell'eliminazione cartella (tentativo " + std::to_string(attempt) + "): " + e.what());
                if (attempt < attempts) pause(0.5);
                continue;
            }
            if (attempt < attempts) {
                pause(1.0);
                continue;
            }
            const std::exception_ptr last = std::current_exception();
            try {
                force_delete_in(held);
            } catch (const std::exception& forced) {
                log("Impossibile eliminare cartella " + target_path + ": " + forced.what());
                std::rethrow_exception(last);
            }
            post_status("Cartella eliminata: " + name);
            return;
        }
    }
}

ForcedDeletionHooks MirrorOperations::forced_deletion_hooks(const std::optional<FolderId>& spare) {
    return ForcedDeletionHooks{[this](const std::string& line) { log(line); }, unlink_file_,
                               spare ? &*spare : nullptr};
}

void MirrorOperations::_force_delete_folder(const MirrorTarget& target) {
    const std::optional<FolderId> spare = source_id();
    std::optional<BackupTree> tree;
    try {
        tree.emplace(target.base);
    } catch (const std::exception& e) {
        log(std::string("Errore nella forzatura eliminazione: ") + e.what());
        throw;
    }
    force_delete_folder(*tree, target.rel, forced_deletion_hooks(spare));
}

void MirrorOperations::force_delete_in(const HeldTarget& held) {
    const std::optional<FolderId> spare = source_id();
    // The folder the guard walked to, open once more as the root of the forced deletion.
    UniqueFolder holder = open_folder_beneath(held.place.holder, "");
    if (!holder) {
        const BackupError e = os_error(last_system_error(), held.holder_path());
        log(std::string("Errore nella forzatura eliminazione: ") + e.what());
        throw e;
    }
    const BackupTree tree(std::move(holder), held.holder_path());
    force_delete_folder(tree, held.name(), forced_deletion_hooks(spare));
}

// Moving

SyncOutcome MirrorOperations::move_immediately(const std::string& from_event_path, const std::string& to_event_path,
                                               bool is_folder) {
    bool moved = false;
    try {
        if (const std::optional<Settings> s = read_settings()) moved = move_copy(*s, from_event_path, to_event_path, is_folder);
    } catch (const std::exception&) {
        moved = false;  // the copy stays where it was: deleted and made afresh below
    }
    if (!moved) {
        if (is_folder) delete_folder_immediately(from_event_path);
        else delete_file_immediately(from_event_path);
    }
    if (!is_folder) return sync_file_immediately(to_event_path);
    sync_folder_immediately(to_event_path);
    return SyncOutcome::done;
}

bool MirrorOperations::move_copy(const Settings& s, const std::string& from, const std::string& to, bool is_folder) {
    CheckedFolders found;
    const std::string base = base_of(s, found);
    const std::optional<MirrorTarget> old_place = mirror_target(s.source, base, from);
    const std::optional<MirrorTarget> new_place = mirror_target(s.source, base, to);
    if (!old_place || !new_place) return false;
    const std::optional<GuardedPlace> copy = guarded_place(*old_place, found);
    if (!copy || !copy->status || item_is_folder(*copy->status) != is_folder) return false;
    // A file replaces what stands at its new place, unless that is a folder (which the rename
    // would otherwise move it into); a folder never replaces anything.
    const std::optional<GuardedPlace> there = guarded_place(*new_place, found);
    if (!there || (there->status && (is_folder || item_is_folder(*there->status)))) return false;
    BackupTree tree(std::move(found.base), base);
    tree.make_folders(parent_part(new_place->rel));
    return tree.move(old_place->rel, new_place->rel, is_folder) == MoveOutcome::moved;
}

}  // namespace salvadex
