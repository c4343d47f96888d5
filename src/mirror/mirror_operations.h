// The live mirror's operations: each carries one change in the source folder over to the backup
// at once. Everything below the base folder (the current backup folder) is done through
// descriptors opened from the base without following a link, so no event path can lead a write
// or a deletion out of the backup.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/backup_tree.h"
#include "engine/destination_abilities.h"
#include "engine/folder_id.h"
#include "engine/os_types.h"
#include "mirror/forced_deletion.h"
#include "mirror/mirror_context.h"
#include "mirror/mirror_target.h"
#include "mirror/source_guard.h"

namespace salvadex {

// What carrying one file's event over came to: done (or failed, and logged), or its place
// needs the copy of a whole folder brought in line (align_immediately): the event's path no
// longer resolves in the source (the item moved on or vanished), or a file and a folder stand
// in each other's place in the source and the backup.
enum class SyncOutcome { done, align };

class MirrorOperations {
public:
    explicit MirrorOperations(MirrorContext ctx);

    const MirrorContext& context() const { return ctx_; }

    // The four operations the change watcher calls. None passes an error on: failures are
    // written to the diagnostic log, and a failed operation posts no status.
    SyncOutcome sync_file_immediately(const std::string& event_path);
    void sync_folder_immediately(const std::string& event_path);
    void delete_file_immediately(const std::string& event_path);
    void delete_folder_immediately(const std::string& event_path);

    // A file or folder moved inside the source: its copy is moved inside the backup, content and
    // all, then the destination is synced. Only when the copy cannot be moved (it is missing,
    // the new place is taken by a folder, or by anything for a folder, either path has no
    // target, the move fails) is the old copy deleted and the destination synced afresh.
    // What syncing the destination came to.
    SyncOutcome move_immediately(const std::string& from_event_path, const std::string& to_event_path, bool is_folder);

    // Brings the copy of the source item at event_path in line with it (folder_reconcile.cpp).
    // A folder, with `whole`: the incremental pass's comparison for that one folder tree; what
    // differs or is missing is copied (content, kind, size, modification time, bits), copies
    // whose source item is gone are deleted, and every folder takes its source's bits and
    // times. Without `whole`, only the folder's own bits and times, where the folder and its
    // copy both stand. A file or link: its copy, replacing a folder standing there. Nothing at
    // event_path: the nearest folder above it that the source still has, whole.
    void align_immediately(const std::string& event_path, bool whole);

    // A deletion's target as the guard found it: the backup folder just checked, held open, and
    // the folder holding the target, walked to from it. Every attempt of a deletion acts in that
    // folder; nothing is opened again by its path.
    struct HeldTarget {
        MirrorTarget target;
        UniqueFolder base;   // the checked backup folder (place.holder may be this one)
        GuardedPlace place;  // holder open, status what stood there
        std::string holder_path() const;  // for messages only
        std::string name() const;
        ItemStatus look() const;
    };

    // The steps behind the deletions, public for the tests of their failure paths.
    // Deletes whatever stands at the target, `attempts` times at most; after the last permission
    // error it forces the deletion.
    void _delete_file_with_retry(const HeldTarget& target, const std::string& event_path, int attempts = 3);
    // Removes the target folder with its content; after the last file-system error it forces
    // the deletion and, when that fails too, throws the last attempt's error.
    void _delete_folder_with_retry(const HeldTarget& target, const std::string& event_path, int attempts = 3);
    // See forced_deletion.h, on the folder target.rel below the folder target.base; throws
    // BackupError when the folder itself remains.
    void _force_delete_folder(const MirrorTarget& target);

    // Test seam: how a file is deleted from an open folder (unlink_file_at by default), so that a
    // file held open elsewhere can be shown. Set before any operation runs.
    void set_file_unlink(FileUnlink fn) { unlink_file_ = std::move(fn); }

private:
    struct Settings {
        std::string source, destination;
    };
    // The folder settings, when both are set.
    std::optional<Settings> read_settings() const;
    // The folders base_of has just found to be those of the current backup, held open.
    struct CheckedFolders {
        FolderId source_id{};
        UniqueFolder source;  // the source folder
        UniqueFolder base;    // the current backup folder
    };
    // The current backup folder when it was made from these settings' folders; empty (no
    // target) otherwise. `found` receives the folders checked on the way.
    std::string base_of(const Settings& s, CheckedFolders& found) const;
    // The way down to the target from the backup folder `found` holds (source_guard.h): the
    // folder holding it, open, and what stands there; nullopt, and a log line, when reaching it
    // would pass through the source folder itself.
    std::optional<GuardedPlace> guarded_place(const MirrorTarget& target, const CheckedFolders& found) const;
    // The source folder's identity, so that no deletion ever enters it; nullopt when unknown.
    std::optional<FolderId> source_id() const;

    // Runs body with the folder settings when both are set; a failure becomes one log line,
    // `failure` followed by its text.
    void run_logged(const char* failure, const std::function<void(const Settings&)>& body);
    // The event path's target, held in the folder the guard walked to, and what stands there;
    // nullopt when it has no target or nothing is there (a missing base folder included).
    std::optional<HeldTarget> existing_target(const Settings& s, const std::string& event_path) const;
    // The forced deletion of the held target folder, in the folder that holds it.
    void force_delete_in(const HeldTarget& held);
    ForcedDeletionHooks forced_deletion_hooks(const std::optional<FolderId>& spare);

    SyncOutcome sync_file(const Settings& s, const std::string& event_path);
    void align(const Settings& s, const std::string& event_path, bool whole);
    void sync_folder(const Settings& s, const std::string& event_path);
    // Moves the copy; false when it cannot, so that the caller deletes and syncs instead.
    bool move_copy(const Settings& s, const std::string& from, const std::string& to, bool is_folder);

    bool broad_refresh_due() const;
    bool narrow_refresh_due() const;
    void post_status(const std::string& text) const;
    void refresh_countdown() const;
    void log(const std::string& line) const;
    void pause(double seconds) const;

    // The mirror paused because the folders of the current backup are not all there (`why`), or
    // going on again; each is said once in the log and the status line.
    void note_pause(const std::string& why, const std::string& status) const;
    void note_running(const std::string& folder) const;

    // What the base folder's file system keeps, learnt once per base folder.
    DestinationAbilities abilities_for(FolderRef base);

    MirrorContext ctx_;
    FileUnlink unlink_file_;
    std::mutex abilities_mutex_;
    std::optional<std::pair<FolderId, DestinationAbilities>> abilities_;  // of the latest base
    mutable std::mutex pause_mutex_;
    mutable std::string paused_why_;  // empty while the mirror runs
};

}  // namespace salvadex
