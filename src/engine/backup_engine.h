// A backup run and everything it does: new-folder decision, full and incremental passes,
// deletion reconciliation, rename detection, retention and the start-up clean-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/backup_error.h"
#include "engine/backup_records.h"
#include "engine/backup_tree.h"
#include "engine/destination_abilities.h"
#include "engine/folder_id.h"
#include "engine/run_state.h"
#include "settings/config_store.h"
#include "settings/date_time.h"

namespace salvadex {

class FileGuard;  // file_guard.h

// What the controller hands the engine. The callbacks must not block: progress and report
// post to the UI thread, log writes a line of the diagnostic log.
struct EngineContext {
    ConfigStore& config;
    RunState& state;
    FileGuard& guard;
    std::function<void(double, const std::string&)> progress;  // update_progress, posted
    std::function<void(bool, const std::string&)> report;      // backup_completed, posted
    std::function<void(const std::string&)> log;
    NowFn now = system_now;
    // No live mirror writes into the destination during the run (the headless tool owns the
    // configuration): a file under the program's temporary name is then the leftover of a run
    // cut off, never a copy in flight, and the pass removes it.
    bool sole_writer = false;
};

using PathList = std::vector<std::string>;

// What a run could not back up (items the backup refused, source items that could not be
// read): how many, and the first one's source path, for the report. count and first: items the
// backup folder has no copy of at all; kept and kept_first: items whose previous copy it keeps.
struct SkippedItems {
    long count = 0;
    std::string first;
    long kept = 0;
    std::string kept_first;
};

class BackupEngine {
public:
    explicit BackupEngine(EngineContext ctx) : ctx_(std::move(ctx)) {}

    // Worker-thread body: posts exactly one report on every path.
    void run_backup(const std::string& source, const std::string& destination);

    bool should_create_new_backup_folder();

    // Full pass; returns folders made + files copied + items removed. previous: the backup folder
    // that was current before backup_folder was made (empty: none), whose unchanged files are
    // shared rather than read from the source again; a shared file counts as copied.
    long full_backup(const std::string& source, const std::string& backup_folder, const std::string& previous = {});
    // (files, folders) below backup_folder that the source no longer has.
    std::pair<PathList, PathList> detect_deletions(const std::string& source,
                                                   const std::string& backup_folder);
    // Removes what the lists name (full paths below backup_folder), acting only from the backup
    // folder's root; returns the count removed.
    long remove_deleted_items(const std::string& backup_folder, const PathList& files, const PathList& folders);

    // Incremental pass; returns its count.
    long realtime_backup(const std::string& source, const std::string& backup_folder);
    // Rename records (old relative path, new relative path); the moves are made as found.
    std::vector<std::pair<std::string, std::string>> detect_renames(const std::string& source,
                                                                    const std::string& backup_folder);
    std::vector<std::pair<std::string, std::string>> detect_renamed_dirs(const std::string& source,
                                                                         const std::string& backup_folder);

    // Neither ever removes the source folder, a folder inside it or one that holds it.
    void manage_backup_limit(const std::string& destination, const std::string& source);
    void cleanup_marked_folders(const std::string& destination, const std::string& source);

    // Records the backup folder (in its destination) as complete with what the last pass saw, as
    // a run does at its end. Throws BackupError.
    void record_folder_completed(const std::string& folder, const std::string& source);

    // Makes (or reuses, within the same second) backup_YYYYMMDD_HHMMSS under destination.
    std::string make_backup_folder(const std::string& destination);

    EngineContext& context() { return ctx_; }

    // The items the last pass (with the passes it handed over to) skipped.
    const SkippedItems& skipped_items() const { return skipped_; }

    // Called by a pass once it has listed the source, before it acts on what it saw: in the full
    // pass before it lists the backup folder for the deletions (where a live mirror may copy a
    // new item), in the incremental pass before its copy loop. A seam for tests.
    void set_listing_hook(std::function<void()> hook) { listing_hook_ = std::move(hook); }

private:
    // source_root (kNoFolder: none) is asked again for each item just before its copy goes: an
    // item made in the source since it was listed keeps its copy.
    long remove_deleted(const BackupTree& tree, const PathList& files, const PathList& folders,
                        FolderRef source_root = kNoFolder);
    // After one item of a pass failed with e: true when the pass may go on without it (a vanished
    // item passed over; a refused or unreadable one logged and counted); false when the failure
    // ends the run. side: the side the caller knows failed, where e does not tell. source_gone,
    // when given, says whether the source item is gone, for a backup folder that vanished under
    // a copy (a live mirror removing the copy of a vanished folder).
    // backup_there, when given, says whether the folder the copy was going into still stands:
    // then a "no such entry" from the backup side is a name its file system refuses (some
    // drivers answer so), while the source item is still there.
    bool may_go_on(const BackupError& e, ErrorSide side, const std::string& item,
                   const std::function<bool()>& source_gone = {}, const std::function<bool()>& backup_there = {});
    void skip_item(const std::string& item, const std::string& reason);
    // Counts a skipped item whose log line the caller wrote.
    void note_skipped(const std::string& item);
    // Moves the last skipped item over to those whose previous copy the backup folder keeps.
    void note_kept_instead();
    // A source folder at rel that could not be listed: false when it is gone since; else logged
    // and true, for the caller to count it.
    bool note_unlisted(FolderRef source_root, const std::string& source, const std::string& rel);
    // Gives the new backup folder the previous one's copy of the folder rel, whole, when the
    // source's could not be read. False when the previous folder has none.
    bool keep_previous_tree(const BackupTree& previous, BackupTree& tree, const std::string& rel);
    // match_folder, where a folder the backup refuses its bits or times is one skipped item.
    void match_folder_of_pass(FolderRef source_root, const std::string& source, const BackupTree& tree,
                              const std::string& rel, const DestinationAbilities& can);
    // What the backup folder keeps (permission bits, time precision), learnt once per run.
    const DestinationAbilities& abilities_for(const BackupTree& tree);
    // What the program recorded of the backup folder (full path); nothing when it cannot be read.
    static FolderRecord record_of(const std::string& folder);
    // Records that the run of folder completed, with what its passes saw. Throws BackupError.
    void record_complete(const std::string& destination, const std::string& folder, FolderId source_id);
    // The run with the run lock held; returns the report.
    std::pair<bool, std::string> run_locked(const std::string& source, const std::string& destination);
    // Makes the backup folder of a run's full pass and records it as current at once, so that
    // a run cut off mid-pass leaves it to the next run to complete.
    // new_folder_date: the run's date in the new-folder branch (nullopt when it replaces a
    // current folder that cannot be used).
    // The folder's origin (source_id: the source folder's identity) is recorded with it.
    std::string begin_new_folder(const std::string& source, FolderId source_id, const std::string& destination,
                                 const std::optional<std::string>& new_folder_date);

    bool running() const { return ctx_.state.backup_running.load(); }
    void progress(double value, const std::string& text) {
        if (ctx_.progress) ctx_.progress(value, text);
    }
    void log(const std::string& line) {
        if (ctx_.log) ctx_.log(line);
    }

    // Held by each pass; the outermost one of a run starts a fresh record of skipped items.
    struct PassScope {
        explicit PassScope(BackupEngine& engine) : e(engine) {
            if (e.pass_depth_++ == 0) {
                e.skipped_ = {};
                e.seen_ = {};
            }
        }
        ~PassScope() { --e.pass_depth_; }
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;
        BackupEngine& e;
    };

    EngineContext ctx_;
    std::optional<DestinationAbilities> abilities_;
    SkippedItems skipped_;
    std::string last_skipped_;
    SeenListing seen_;  // what the run saw of each source file whose copy it holds
    int pass_depth_ = 0;
    std::function<void()> listing_hook_;
};

}  // namespace salvadex
