// A recursive watch of one folder tree that reports its changes on a thread of its own, the
// watcher thread. One implementation per platform (inotify on Linux, ReadDirectoryChangesW on
// Windows), chosen by the build.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/folder_id.h"
#include "mirror/change_event.h"

namespace salvadex {

struct NotifierCallbacks {
    // Every change, one at a time, on the watcher thread.
    std::function<void(const ChangeEvent&)> on_event;
    // A line of the diagnostic log (from the watcher thread).
    std::function<void(const std::string&)> log;
    // Changes may have been missed (the kernel's queue overflowed, a watch was lost): the next run
    // must compare the whole backup folder with the source.
    std::function<void()> on_changes_lost;
};

class ChangeNotifier {
public:
    virtual ~ChangeNotifier() = default;

    // Watches root and everything below it, except the folders in `skip` (by device and inode:
    // the destination when it lies inside the source, so that the mirror never feeds itself),
    // and starts the watcher thread. False, with errno set, when the watch cannot be set up.
    virtual bool start(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip) = 0;
    // Ends the watch and waits until the watcher thread has ended. Never called on that thread;
    // calling it again, or before start, does nothing.
    virtual void stop() = 0;
    // The same, but waits at most `limit` for the watcher thread, which may be busy copying a
    // large file for the handler. True when the thread has ended; otherwise it is left to finish
    // its current event on its own. A later stop() or the destructor waits for it, so a caller
    // that must not wait keeps this notifier alive until the process ends (closing the program
    // does).
    virtual bool stop_within(std::chrono::milliseconds limit) = 0;
    // The watcher thread runs.
    virtual bool alive() const = 0;
};

// The platform's notifier.
std::unique_ptr<ChangeNotifier> make_change_notifier();

}  // namespace salvadex
