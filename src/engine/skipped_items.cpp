// One item of a pass that failed: a busy source loses items while they are copied, and a backup
// on another file system refuses some names; neither may stop the rest of the run.
#include "engine/backup_engine.h"
#include "engine/folder_entry.h"
#include "engine/pass_support.h"

namespace salvadex {

bool BackupEngine::may_go_on(const BackupError& e, ErrorSide side, const std::string& item,
                             const std::function<bool()>& source_gone, const std::function<bool()>& backup_there) {
    if (e.side() != ErrorSide::unknown) side = e.side();
    switch (classify_item_fault(e.error_number(), side)) {
        case ItemFault::vanished:
            return true;
        case ItemFault::refused:
            skip_item(item, e.what());
            return true;
        case ItemFault::fatal:
            break;
    }
    if (side != ErrorSide::backup || !is_missing_error(e.error_number()) || !source_gone) return false;
    // The backup folder went from under the copy: gone along with its source, that is a
    // vanished item, not a lost destination.
    if (source_gone()) return true;
    // The source item and the folder of its copy are both there: the backup's file system
    // refused the name (an exFAT driver answers "no such file" for a name with a colon).
    if (backup_there && backup_there()) {
        skip_item(item, e.what());
        return true;
    }
    return false;
}

void BackupEngine::skip_item(const std::string& item, const std::string& reason) {
    log("Elemento non copiato: " + item + ": " + reason);
    note_skipped(item);
}

void BackupEngine::note_skipped(const std::string& item) {
    if (skipped_.count++ == 0) skipped_.first = item;
    last_skipped_ = item;
}

void BackupEngine::note_kept_instead() {
    if (skipped_.count == 0) return;
    if (--skipped_.count == 0) skipped_.first.clear();
    if (skipped_.kept++ == 0) skipped_.kept_first = last_skipped_;
}

bool entry_gone(const UniqueFolder& dir, int dir_err, const std::string& name) {
    int err = dir_err;
    if (dir) {
        if (status_at(dir.get(), name)) return false;
        err = last_system_error();
    }
    return is_missing_error(err) || is_not_folder_error(err);
}

}  // namespace salvadex
