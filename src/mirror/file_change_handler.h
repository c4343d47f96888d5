// Turns each change the notifier reports into mirror operations. Copies and folder creations
// run at once on the watcher thread; deletions wait a little on the delay timer (a file 0.1 s, a
// folder 0.5 s), so that an item deleted and made again at once (editors save that way) keeps
// its copy, and folder deletions wait for the end of a run that is writing the backup folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mirror/change_event.h"
#include "mirror/delay_timer.h"
#include "mirror/mirror_operations.h"
#include "mirror/pending_deletions.h"

namespace salvadex {

class FileChangeHandler : public std::enable_shared_from_this<FileChangeHandler> {
public:
    // Runs task `seconds` from now on a background thread.
    using PostLater = std::function<void(double seconds, std::function<void()> task)>;

    // Always shared: each waiting deletion holds its handler until it has run, so a handler
    // replaced or stopped meanwhile stays valid for it.
    static std::shared_ptr<FileChangeHandler> create(std::shared_ptr<MirrorOperations> ops, PostLater post_later);
    // On the delay timer, which must outlive the handler's use: destroy it (dropping what waits)
    // before the handler's operations and what they use.
    static std::shared_ptr<FileChangeHandler> create(std::shared_ptr<MirrorOperations> ops, DelayTimer& timer);

    // The notifier's callback: one event, on the watcher thread. Nothing happens while
    // monitoring is off.
    void on_event(const ChangeEvent& event);
    void on_modified(const ChangeEvent& event);
    void on_created(const ChangeEvent& event);
    void on_moved(const ChangeEvent& event);
    void on_deleted(const ChangeEvent& event);

    // On the delay timer. A file deleted from the source but there again by now keeps its copy.
    void _process_file_deletion(const std::string& event_path);
    // On the delay timer: deletes the folder's copy unless it came back or its entry is gone;
    // while a run writes into a current backup folder, looks again 2.0 s later.
    void _process_folder_deletion(const std::string& event_path);

    PendingDeletions& pending_deletions() { return pending_; }

    // When a run ends or is stopped (UI thread): for each waiting folder deletion, in the order
    // entered, whose folder is still missing from the source, deletes the folder's copy and the
    // entry. Folders that exist again stay entered.
    void process_pending_deletions();

    MirrorOperations& operations() { return *ops_; }

private:
    FileChangeHandler(std::shared_ptr<MirrorOperations> ops, PostLater post_later);

    bool monitoring() const;
    // Something stands at the event path in the source (reached from the source folder without
    // passing a link below it).
    bool exists_in_source(const std::string& event_path) const;
    void later(double seconds, void (FileChangeHandler::*step)(const std::string&), const std::string& event_path);

    std::shared_ptr<MirrorOperations> ops_;
    PostLater post_later_;
    PendingDeletions pending_;
};

}  // namespace salvadex
