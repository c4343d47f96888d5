// The Linux change notifier: one inotify watch per folder of the tree, read on the watcher thread,
// which sleeps in poll() until the kernel has records or stop() wakes it.
#pragma once

#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/unique_fd.h"
#include "mirror/change_notifier.h"
#include "mirror/inotify_system.h"

namespace salvadex {

class InotifyNotifier final : public ChangeNotifier {
public:
    explicit InotifyNotifier(InotifyAddWatch add_watch = ::inotify_add_watch);
    ~InotifyNotifier() override;

    // Watches the root before it returns; the folders below it are watched on the watcher thread,
    // so that a large tree does not hold up the caller.
    bool start(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip) override;
    void stop() override;
    bool stop_within(std::chrono::milliseconds limit) override;
    bool alive() const override;

    // Waits until every folder below the root is watched (or the thread has ended); false when
    // the time ran out first.
    bool wait_until_watching(std::chrono::milliseconds timeout);
    // Folders watched, as of the last read.
    std::size_t watched_folders() const { return watched_.load(); }

private:
    void run(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip,
             std::promise<int>& started);
    void set_watching();
    void finish();
    void signal_stop();  // the thread ends after the record it is handling
    void release();      // joins the thread and closes the descriptors

    InotifyAddWatch add_watch_;
    UniqueFd inotify_;
    UniqueFd wake_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> watched_{0};
    std::mutex mutex_;
    std::condition_variable watching_cv_;
    bool watching_ = false;
};

}  // namespace salvadex
