// The Linux change notifier: one inotify watch per folder of the tree, read on the watcher thread,
// which sleeps in poll() until the kernel has records or stop() wakes it.
#pragma once

#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "engine/unique_fd.h"
#include "mirror/inotify_system.h"
#include "mirror/notifier_thread.h"

namespace salvadex {

// start() watches the root before it returns; the folders below it are watched on the watcher
// thread, so that a large tree does not hold up the caller.
class InotifyNotifier final : public NotifierThread {
public:
    explicit InotifyNotifier(InotifyAddWatch add_watch = ::inotify_add_watch);
    ~InotifyNotifier() override;

    // Waits until every folder below the root is watched (or the thread has ended); false when
    // the time ran out first.
    bool wait_until_watching(std::chrono::milliseconds timeout);
    // Folders watched, as of the last read.
    std::size_t watched_folders() const { return watched_.load(); }

private:
    int open_watch(const std::string& root) override;
    void watch(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip,
               std::promise<int>& started) override;
    void wake() override;
    void close_watch() override;  // drops every watch at once

    InotifyAddWatch add_watch_;
    UniqueFd inotify_;
    UniqueFd wake_;
    std::atomic<std::size_t> watched_{0};
    bool watching_ = false;  // changed through publish()
};

}  // namespace salvadex
