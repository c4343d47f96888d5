// Getting a file or a folder back from a backup folder, into its own place in the source or
// into a chosen folder. Nothing is ever deleted or overwritten: a missing item is written (bytes,
// permission bits, times; a folder's after its content), an item already there with the same
// size, time and bytes is left alone, and a different one keeps its name while the recovered one
// goes beside it (beside_name.h). Every file is written under a program temporary name and renamed
// into place without replacing, so a file the user makes meanwhile is never replaced. The target
// is reached folder by folder from its root, never through a link: a link or a file where a
// folder is needed stops that item and the rest goes on. No backup folder is opened for writing,
// and no lock on the configuration is taken.
#pragma once

#include <string>

#include "recover/work_hooks.h"

namespace salvadex::recover {

struct RecoverRequest {
    std::string rel;   // the item, relative to the source (path_in_source); "" the whole source
    std::string from;  // the backup folder's name; empty: the newest one holding rel
    std::string into;  // a folder of the user's choice (the item goes in under its own name);
                       // empty: the item's own place in the source
};

struct RecoverReport {
    enum class Result {
        done,          // everything recovered or already there
        with_errors,   // some item failed, or the recovery was stopped
        not_started,   // nothing could be done (no folder holds the item, --da names none...)
    };
    Result result = Result::not_started;
    bool stopped = false;
    size_t recovered = 0;  // written under their own names (folders made included)
    size_t already = 0;    // the same already there (folders merged into included)
    size_t renamed = 0;    // written beside a different item, under a new name
    size_t failed = 0;
    std::string first_failed;  // the first item that failed, relative to the source, and why
    std::string folder;        // the backup folder recovered from
    // The report in Italian: "Recupero completato: ...", "Recupero completato con errori: ...",
    // "Recupero fermato dall'utente", or why nothing could be done.
    std::string message;
};

// Runs on the caller's thread to its end; progress and log lines go to hooks, and hooks.running is
// read between items. Never throws for the user's situation (the message says it).
RecoverReport recover_item(const RecoverSetup& setup, const RecoverRequest& request, const WorkHooks& hooks);

}  // namespace salvadex::recover
