// The Windows change notifier: one ReadDirectoryChangesW on the root, recursive, read overlapped
// on the watcher thread, which sleeps in WaitForMultipleObjects until a read completes, a
// deadline of the translator comes or stop() wakes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirror/change_notifier.h"

namespace salvadex {

class RdcwNotifier final : public ChangeNotifier {
public:
    RdcwNotifier() = default;
    ~RdcwNotifier() override;
    RdcwNotifier(const RdcwNotifier&) = delete;
    RdcwNotifier& operator=(const RdcwNotifier&) = delete;

    // Opens the root and asks for its first changes before it returns; the tree below it is
    // learnt on the watcher thread, so that a large tree does not hold up the caller.
    bool start(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip) override;
    void stop() override;
    bool stop_within(std::chrono::milliseconds limit) override;
    bool alive() const override;

private:
    void run(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip,
             std::promise<int>& started);
    void finish();
    void release();  // joins the thread and closes the handles

    // HANDLEs, kept as void* so that this header does not bring in <windows.h>.
    void* folder_ = nullptr;
    void* io_event_ = nullptr;
    void* stop_event_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_cv_;
};

}  // namespace salvadex
