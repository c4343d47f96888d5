// A backup run and everything it does: new-folder decision, full and incremental passes,
// deletion reconciliation, rename detection, retention and the start-up clean-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
};

using PathList = std::vector<std::string>;

class BackupEngine {
public:
    explicit BackupEngine(EngineContext ctx) : ctx_(std::move(ctx)) {}

    // Worker-thread body: posts exactly one report on every path.
    void run_backup(const std::string& source, const std::string& destination);

    bool should_create_new_backup_folder();

    // Full pass; returns folders made + files copied + items removed.
    long full_backup(const std::string& source, const std::string& backup_folder);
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

    // Makes (or reuses, within the same second) backup_YYYYMMDD_HHMMSS under destination.
    std::string make_backup_folder(const std::string& destination);

    EngineContext& context() { return ctx_; }

private:
    long remove_deleted(const BackupTree& tree, const PathList& files, const PathList& folders);
    // What the backup folder keeps (permission bits, time precision), learnt once per run.
    const DestinationAbilities& abilities_for(const BackupTree& tree);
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

    EngineContext ctx_;
    std::optional<DestinationAbilities> abilities_;
};

}  // namespace salvadex
