// Turns each change the notifier reports into mirror operations. Copies and folder creations
// run at once on the watcher thread; deletions wait a little on the delay timer (a file 0.1 s, a
// folder 0.5 s), so that an item deleted and made again at once (editors save that way) keeps
// its copy, and folder deletions wait for the end of a run that is writing the backup folder.
// What single events cannot carry (a folder moved in, renamed or replaced, an exchange of two
// names, a lost queue, a path that no longer resolves, a folder's own bits) brings a folder's
// copy in line with the source (MirrorOperations::align_immediately) a moment later on the delay
// timer, once per folder and burst.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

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
    // monitoring is off. While an alignment runs, the event waits and is handled right after it
    // (on the delay timer), in order with the others that came meanwhile: an alignment acts on
    // what it read at its start, and an event handled in the middle of it could be undone by it
    // (a folder's copy moved away, then made again under the old name) with nothing left to
    // look at that name again.
    void on_event(const ChangeEvent& event);
    void on_modified(const ChangeEvent& event);
    void on_created(const ChangeEvent& event);
    void on_moved(const ChangeEvent& event);
    void on_deleted(const ChangeEvent& event);
    // The notifier lost changes (its queue overflowed): the whole copy is brought in line.
    void on_changes_lost();

    // How long a path that needs aligning waits before it is worked out, so that the folder
    // moves reported after it (an archive extracted, then its folder renamed) are known.
    static constexpr double kResolveDelay = 1.0;
    // How long an alignment waits to gather the requests of one burst.
    static constexpr double kAlignDelay = 0.1;

    // On the delay timer: the item at event_path (item), or the folder that held it when that
    // folder was moved since (`seen`: the folder moves reported by then), carried through those
    // moves, is queued for alignment; where it is gone, the nearest folder above it that the
    // source still has.
    void _resolve_alignment(const std::string& event_path, std::uint64_t seen, bool item);
    // On the delay timer: the queued alignment of event_path; while a run writes into a current
    // backup folder, looks again 2.0 s later.
    void _align(const std::string& event_path);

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

    // After a file's sync came to SyncOutcome::align: the item itself when it is there (a file
    // and a folder in each other's place), else the folder that held it.
    void align_after_sync(SyncOutcome outcome, const std::string& event_path);
    // Asks for the alignment of event_path (item: the item itself; otherwise the folder that
    // holds it), after kResolveDelay.
    void align_later(const std::string& event_path, bool item);
    // Queues the alignment of event_path unless one queued already covers it.
    void queue_alignment(const std::string& event_path, bool whole);
    void note_folder_move(const std::string& from, const std::string& to);
    // The event's callback, on whichever thread handles it; a failure is written to standard
    // error, as the notifier does with those of on_event.
    void handle(const ChangeEvent& event);
    // Runs the alignment with the events held back meanwhile: none is handled while it runs, and
    // those that came are handled afterwards, oldest first, until none waits.
    void align_in_turn(const std::string& event_path, bool whole);
    std::string through_moves(std::string path, std::uint64_t seen) const;

    std::shared_ptr<MirrorOperations> ops_;
    PostLater post_later_;
    PendingDeletions pending_;

    mutable std::mutex align_mutex_;
    std::uint64_t moves_seen_ = 0;                         // folder moves reported so far
    std::deque<std::pair<std::string, std::string>> moves_;  // the latest of them, oldest first
    std::set<std::pair<std::string, std::uint64_t>> resolving_;  // waiting for kResolveDelay
    std::map<std::string, bool> aligning_;  // queued alignments, not started yet: path, whole

    std::mutex turn_mutex_;
    std::condition_variable turn_changed_;
    bool aligning_now_ = false;         // an alignment, or the events held back for it, run
    int handling_ = 0;                  // events being handled on the watcher thread
    std::deque<ChangeEvent> held_back_;  // events that came meanwhile, oldest first
};

}  // namespace salvadex
