// Looks at the source files of a full pass, in the copy loop's order, on a second thread ahead of
// the loop: each unchanged file costs one look at the source and one at its copy, and this way the
// two overlap. The thread only reads; the loop still makes every decision, every copy and every
// progress post in order, and checks the stop flag before each entry.
//
// Looks are handed over in batches under a mutex, and either side that must wait sleeps on a
// condition variable: a handover per file would cost the copy loop more than the look it saves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/pass_support.h"

namespace salvadex {

class SourceLookahead {
public:
    SourceLookahead(const SourceScan& scan, FolderRef source_root);
    ~SourceLookahead();
    SourceLookahead(const SourceLookahead&) = delete;
    SourceLookahead& operator=(const SourceLookahead&) = delete;

    // The look at file item i, asked in walk order; false when the loop must look itself.
    bool next(uint32_t i, ItemStatus& st, int& err);

private:
    struct Look {
        uint32_t item;
        int err;
        ItemStatus st;
    };
    using Batch = std::vector<Look>;

    void run();

    const SourceScan& scan_;
    const FolderRef source_root_;

    std::mutex m_;
    std::condition_variable ready_, room_;
    std::deque<Batch> full_;      // made, not yet taken
    std::vector<Batch> spare_;    // taken and given back, to be filled again
    bool finished_ = false;       // the thread has made its last batch
    bool quit_ = false;           // the loop is gone
    const bool background_;       // the loop's thread runs lowered: this one too

    Batch current_;               // the batch the loop is reading
    size_t at_ = 0;
    std::thread thread_;          // last: started once everything above is ready
};

}  // namespace salvadex
