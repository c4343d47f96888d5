// The Windows change notifier: one ReadDirectoryChangesW on the root, recursive, read overlapped
// on the watcher thread, which sleeps in WaitForMultipleObjects until a read completes, a
// deadline of the translator comes or stop() wakes it.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "mirror/notifier_thread.h"

namespace salvadex {

// start() opens the root and asks for its first changes before it returns; the tree below it is
// learnt on the watcher thread, so that a large tree does not hold up the caller.
class RdcwNotifier final : public NotifierThread {
public:
    // 64 KiB: the most a read may ask for on a network share.
    static constexpr unsigned long kBufferBytes = 64 * 1024;

    // buffer_bytes: the size of each read's buffer; tests make it tiny so that the system's
    // buffer overflows on a few changes.
    explicit RdcwNotifier(unsigned long buffer_bytes = kBufferBytes) : buffer_bytes_(buffer_bytes) {}
    ~RdcwNotifier() override;

private:
    int open_watch(const std::string& root) override;
    void watch(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip,
               std::promise<int>& started) override;
    void wake() override;
    void close_watch() override;

    // HANDLEs, kept as void* so that this header does not bring in <windows.h>.
    void* folder_ = nullptr;
    void* io_event_ = nullptr;
    void* stop_event_ = nullptr;
    unsigned long buffer_bytes_;
};

}  // namespace salvadex
