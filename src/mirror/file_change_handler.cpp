/*
 * Turns change events into mirror operations: copies and moves at once, deletions and alignments
 * through post_later_. Alignments pass from align_later through _resolve_alignment to
 * queue_alignment, or start there, and then go by _align to align_in_turn. The state under
 * turn_mutex_ keeps an alignment from starting while an event is in hand and holds back events
 * that come during it. The state under align_mutex_ merges requests and logs folder moves, so that
 * a delayed step can follow a path renamed meanwhile. Folder deletions wait in pending_ until
 * their delayed step or process_pending_deletions takes them.
 */
#include "mirror/file_change_handler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>

#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"
#include "engine/tree_walk.h"
#include "mirror/mirror_target.h"

namespace salvadex {

namespace {

double seconds_since_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

FileChangeHandler::FileChangeHandler(std::shared_ptr<MirrorOperations> ops, PostLater post_later)
    : ops_(std::move(ops)), post_later_(std::move(post_later)) {}

std::shared_ptr<FileChangeHandler> FileChangeHandler::create(std::shared_ptr<MirrorOperations> ops,
                                                             PostLater post_later) {
    // The handler must belong to a shared_ptr, because its delayed steps take shared_from_this.
    return std::shared_ptr<FileChangeHandler>(new FileChangeHandler(std::move(ops), std::move(post_later)));
}

std::shared_ptr<FileChangeHandler> FileChangeHandler::create(std::shared_ptr<MirrorOperations> ops,
                                                             DelayTimer& timer) {
    // The timer is held by reference, so it must outlive every use of this function.
    return create(std::move(ops),
                  [&timer](double seconds, std::function<void()> task) { timer.post(seconds, std::move(task)); });
}

bool FileChangeHandler::monitoring() const { return ops_->context().state.monitoring_enabled.load(); }

// A path below the source is looked up from the opened source folder, any other by its full text.
// False can also mean that a folder could not be opened, not only that the item is gone.
bool FileChangeHandler::exists_in_source(const std::string& event_path) const {
    const std::string source = ops_->context().folder_settings().first;
    const std::optional<std::string> rel = relative_below(source, event_path);
    if (!rel) return lexists(event_path);
    const UniqueFolder root = open_named_folder(source);
    if (!root) return false;
    const UniqueFolder folder = open_folder_beneath(root.get(), parent_part(*rel));
    return folder && status_at(folder.get(), std::string(last_part(*rel))).has_value();
}

void FileChangeHandler::later(double seconds, void (FileChangeHandler::*step)(const std::string&),
                              const std::string& event_path) {
    // The task owns a share of the handler and its own copy of the path, so both last until the
    // step has run.
    post_later_(seconds, [self = shared_from_this(), step, event_path] { ((*self).*step)(event_path); });
}

void FileChangeHandler::on_event(const ChangeEvent& event) {
    {
        std::lock_guard lock(turn_mutex_);
        if (aligning_now_) {
            held_back_.push_back(event);
            return;
        }
        // Counted under the same lock as the flag's test: align_in_turn either sees this event in
        // the count or has already set the flag that holds it back.
        ++handling_;
    }
    struct Done {
        FileChangeHandler& h;
        ~Done() {
            {
                std::lock_guard lock(h.turn_mutex_);
                --h.handling_;
            }
            h.turn_changed_.notify_all();
        }
    } done{*this};
    handle(event);
}

// Exceptions from the handlers end here, which matters because Release calls this from a
// destructor, where one that escaped would end the program.
void FileChangeHandler::handle(const ChangeEvent& event) {
    try {
        switch (event.kind) {
            case ChangeEvent::Kind::modified: return on_modified(event);
            case ChangeEvent::Kind::created: return on_created(event);
            case ChangeEvent::Kind::moved: return on_moved(event);
            case ChangeEvent::Kind::deleted: return on_deleted(event);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
    } catch (...) {
        std::cerr << "Errore sconosciuto nella gestione di una modifica\n";
    }
}

void FileChangeHandler::align_in_turn(const std::string& event_path, bool whole) {
    {
        std::unique_lock lock(turn_mutex_);
        // Set before the wait, so that new events queue up and handling_ can only fall; otherwise
        // a steady stream of events could keep the alignment waiting.
        aligning_now_ = true;
        // An event in hand finishes first: the alignment reads what it left.
        turn_changed_.wait(lock, [this] { return handling_ == 0; });
    }
    // However the alignment ends, the events held back are handled and new ones no longer wait.
    struct Release {
        FileChangeHandler& h;
        ~Release() {
            for (;;) {
                ChangeEvent next;
                {
                    std::lock_guard lock(h.turn_mutex_);
                    if (h.held_back_.empty()) {
                        // The flag stays set while the queue drains, so later events join its end
                        // and keep their order. It is cleared under the lock that found the queue
                        // empty, so no event can slip in between and be left there.
                        h.aligning_now_ = false;
                        return;
                    }
                    next = std::move(h.held_back_.front());
                    h.held_back_.pop_front();
                }
                h.handle(next);
            }
        }
    } release{*this};
    ops_->align_immediately(event_path, whole);
}

void FileChangeHandler::on_modified(const ChangeEvent& event) {
    if (!monitoring()) return;
    if (event.is_folder) queue_alignment(event.path, false);  // its own bits or times
    else align_after_sync(ops_->sync_file_immediately(event.path), event.path);
}

void FileChangeHandler::on_created(const ChangeEvent& event) {
    if (!monitoring()) return;
    if (event.is_folder) {
        // A folder deleted and made again within the delay must not lose its new copy: the waiting
        // deletion finds its path gone from pending_ and returns.
        pending_.remove(event.path);
        ops_->sync_folder_immediately(event.path);
        // A new copy is private until it takes its source's bits, once what it holds is in.
        queue_alignment(event.path, false);
    } else {
        align_after_sync(ops_->sync_file_immediately(event.path), event.path);
    }
}

void FileChangeHandler::on_moved(const ChangeEvent& event) {
    if (!monitoring()) return;
    // Logged before any other work, so that alignments already waiting for a path inside this
    // folder can follow it to its new name.
    if (event.is_folder) note_folder_move(event.path, event.dest_path);
    if (exists_in_source(event.path)) {
        // The old name is taken again already: two names exchanged, or an item put in its place
        // at once. Each name's copy is brought in line with what it holds now.
        if (event.is_folder) {
            align_later(event.path, true);
            align_later(event.dest_path, true);
        } else {
            align_after_sync(ops_->sync_file_immediately(event.path), event.path);
            align_after_sync(ops_->sync_file_immediately(event.dest_path), event.dest_path);
        }
        return;
    }
    const SyncOutcome outcome = ops_->move_immediately(event.path, event.dest_path, event.is_folder);
    // A folder's copy may hold less than it does (it replaced another, or the copy could not be
    // moved): brought in line as a whole.
    if (event.is_folder) align_later(event.dest_path, true);
    else align_after_sync(outcome, event.dest_path);
}

void FileChangeHandler::on_changes_lost() {
    if (!monitoring()) return;
    // A whole alignment of the source folder also covers later requests for anything below it,
    // which queue_alignment then turns away.
    queue_alignment(ops_->context().folder_settings().first, true);
}

void FileChangeHandler::align_after_sync(SyncOutcome outcome, const std::string& event_path) {
    // When the file is no longer there, the request goes by its parent folder, which may have been
    // renamed.
    if (outcome == SyncOutcome::align) align_later(event_path, exists_in_source(event_path));
}

void FileChangeHandler::align_later(const std::string& event_path, bool item) {
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(align_mutex_);
        // Marks the place in the move log: only moves noted after this one are applied to the path
        // later.
        seen = moves_seen_;
        // The files of one folder that no longer resolve are worked out together.
        const std::string key = item ? event_path : parent_of(event_path);
        // Files /s/a/x and /s/a/y, both gone and with no folder move between them, share the key
        // /s/a and the same count, so only the first posts a task.
        if (!resolving_.emplace(key, seen).second) return;
    }
    post_later_(kResolveDelay, [self = shared_from_this(), event_path, seen, item] {
        self->_resolve_alignment(event_path, seen, item);
    });
}

void FileChangeHandler::_resolve_alignment(const std::string& event_path, std::uint64_t seen, bool item) {
    {
        std::lock_guard lock(align_mutex_);
        // Must be the same key that align_later stored. It goes before the work, so that a request
        // from now on posts a task of its own.
        resolving_.erase({item ? event_path : parent_of(event_path), seen});
    }
    if (!monitoring()) return;
    const std::string asked = item ? event_path : parent_of(event_path);
    std::string path = through_moves(asked, seen);
    // A file gone from a folder that stayed where it was: its deletion is reported by itself.
    if (!item && path == asked) return;
    const std::string source = ops_->context().folder_settings().first;
    // A path that the moves carried out of the source is left alone. For the others, the climb
    // below ends at the source folder at the latest.
    if (!at_or_below(source, path)) return;
    // The nearest item the source still has.
    while (!exists_in_source(path) && relative_below(source, path)) path = parent_of(path);
    queue_alignment(path, true);
}

void FileChangeHandler::queue_alignment(const std::string& event_path, bool whole) {
    {
        std::lock_guard lock(align_mutex_);
        for (const auto& [queued, queued_whole] : aligning_) {
            // An equal or wider request already waits. If /s/a is queued as not whole and now
            // comes as whole, it passes both tests, the entry below becomes whole, and no second
            // task is posted.
            if (queued == event_path && (queued_whole || !whole)) return;
            if (queued_whole && at_or_below(queued, event_path)) return;
        }
        const auto [it, fresh] = aligning_.emplace(event_path, whole);
        it->second = it->second || whole;
        if (!fresh) return;  // posted already
    }
    later(kAlignDelay, &FileChangeHandler::_align, event_path);
}

void FileChangeHandler::_align(const std::string& event_path) {
    bool whole = false;
    {
        std::lock_guard lock(align_mutex_);
        const auto it = aligning_.find(event_path);
        // The entry, not the task, says what to do, so a task that finds none has nothing left to
        // align.
        if (it == aligning_.end()) return;
        whole = it->second;
        const RunState& state = ops_->context().state;
        const std::optional<std::string> current = state.current_backup_folder();
        if (state.backup_running && current && !current->empty()) {
            // While a run has a current backup folder, the step tries again every 2 seconds. The
            // entry stays, so new requests still merge into it. This posts with align_mutex_ held,
            // so post_later_ must queue the task and not run it on the spot.
            later(2.0, &FileChangeHandler::_align, event_path);
            return;
        }
        // Removed before the alignment starts, so that a change arriving during it can queue
        // another.
        aligning_.erase(it);
    }
    if (monitoring()) align_in_turn(event_path, whole);
}

void FileChangeHandler::note_folder_move(const std::string& from, const std::string& to) {
    constexpr std::size_t kKept = 256;
    std::lock_guard lock(align_mutex_);
    moves_.emplace_back(from, to);
    if (moves_.size() > kKept) moves_.pop_front();
    // Counts the dropped moves too, so moves_seen_ less the size of moves_ is the number of the
    // oldest move kept.
    ++moves_seen_;
}

std::string FileChangeHandler::through_moves(std::string path, std::uint64_t seen) const {
    std::lock_guard lock(align_mutex_);
    const std::uint64_t first = moves_seen_ - moves_.size();
    // With 300 moves seen and 256 kept, first is 44: a seen of 298 applies the last two, and a
    // seen of 10 starts at 44, as the earlier ones are gone.
    for (std::uint64_t i = std::max(seen, first); i < moves_seen_; ++i) {
        const auto& [from, to] = moves_[std::size_t(i - first)];
        // Applied in order, so chains work: /s/a to /s/b, then /s/b to /s/c, turns /s/a/x into
        // /s/c/x. The separator test below keeps /s/ab from matching /s/a.
        if (path == from) path = to;
        else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == kPathSeparator)
            path = to + path.substr(from.size());
    }
    return path;
}

void FileChangeHandler::on_deleted(const ChangeEvent& event) {
    if (!monitoring()) return;
    if (event.is_folder) {
        // Recorded before the step is posted, because the step does nothing for a path that
        // pending_ does not hold.
        pending_.record(event.path, seconds_since_epoch());
        later(0.5, &FileChangeHandler::_process_folder_deletion, event.path);
    } else {
        later(0.1, &FileChangeHandler::_process_file_deletion, event.path);
    }
}

void FileChangeHandler::_process_file_deletion(const std::string& event_path) {
    if (exists_in_source(event_path)) return;  // made again since: its copy is the new file's
    ops_->delete_file_immediately(event_path);
}

void FileChangeHandler::_process_folder_deletion(const std::string& event_path) {
    if (!pending_.contains(event_path)) return;  // made again, or handed over at the end of a run
    if (exists_in_source(event_path)) {
        pending_.remove(event_path);
        return;
    }
    const RunState& state = ops_->context().state;
    const std::optional<std::string> current = state.current_backup_folder();
    if (state.backup_running && current && !current->empty()) {
        // The path stays in pending_ during the run, so process_pending_deletions can take it
        // first; this step then finds it gone.
        later(2.0, &FileChangeHandler::_process_folder_deletion, event_path);
        return;
    }
    ops_->delete_folder_immediately(event_path);
    pending_.remove(event_path);
}

void FileChangeHandler::process_pending_deletions() {
    for (const std::string& path : pending_.paths()) {
        // Made again since: the entry is left for the delayed step, which drops it without
        // deleting.
        if (exists_in_source(path)) continue;
        ops_->delete_folder_immediately(path);
        pending_.remove(path);
    }
}

}  // namespace salvadex
