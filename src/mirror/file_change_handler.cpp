#include "mirror/file_change_handler.h"

#include <chrono>
#include <optional>

#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"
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
    return std::shared_ptr<FileChangeHandler>(new FileChangeHandler(std::move(ops), std::move(post_later)));
}

std::shared_ptr<FileChangeHandler> FileChangeHandler::create(std::shared_ptr<MirrorOperations> ops,
                                                             DelayTimer& timer) {
    return create(std::move(ops),
                  [&timer](double seconds, std::function<void()> task) { timer.post(seconds, std::move(task)); });
}

bool FileChangeHandler::monitoring() const { return ops_->context().state.monitoring_enabled.load(); }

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
    post_later_(seconds, [self = shared_from_this(), step, event_path] { ((*self).*step)(event_path); });
}

void FileChangeHandler::on_event(const ChangeEvent& event) {
    switch (event.kind) {
        case ChangeEvent::Kind::modified: return on_modified(event);
        case ChangeEvent::Kind::created: return on_created(event);
        case ChangeEvent::Kind::moved: return on_moved(event);
        case ChangeEvent::Kind::deleted: return on_deleted(event);
    }
}

void FileChangeHandler::on_modified(const ChangeEvent& event) {
    if (!monitoring()) return;
    if (!event.is_folder) ops_->sync_file_immediately(event.path);
}

void FileChangeHandler::on_created(const ChangeEvent& event) {
    if (!monitoring()) return;
    if (event.is_folder) {
        pending_.remove(event.path);
        ops_->sync_folder_immediately(event.path);
    } else {
        ops_->sync_file_immediately(event.path);
    }
}

void FileChangeHandler::on_moved(const ChangeEvent& event) {
    if (!monitoring()) return;
    ops_->move_immediately(event.path, event.dest_path, event.is_folder);
}

void FileChangeHandler::on_deleted(const ChangeEvent& event) {
    if (!monitoring()) return;
    if (event.is_folder) {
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
        later(2.0, &FileChangeHandler::_process_folder_deletion, event_path);
        return;
    }
    ops_->delete_folder_immediately(event_path);
    pending_.remove(event_path);
}

void FileChangeHandler::process_pending_deletions() {
    for (const std::string& path : pending_.paths()) {
        if (exists_in_source(path)) continue;
        ops_->delete_folder_immediately(path);
        pending_.remove(path);
    }
}

}  // namespace salvadex
