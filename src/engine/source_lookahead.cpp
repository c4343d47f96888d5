/*
 * Runs a second thread that goes through the scan's items by index, looks at each file the scan
 * does not pass over and queues the results in batches. The copy loop takes them one by one
 * through next(), and a false from it tells the loop to look for itself. Batches travel through
 * full_ and return through spare_ under m_; current_ and at_ belong to the loop's thread alone.
 */
#include "engine/source_lookahead.h"

#include <optional>
#include <string>
#include <system_error>

#include "engine/background_priority.h"
#include "engine/backup_tree.h"
#include "engine/folder_entry.h"

namespace salvadex {

namespace {

constexpr size_t kBatch = 256;     // looks per handover
// 4 batches of 256 let 1024 looks queue up, plus one full batch waiting for room.
constexpr size_t kInFlight = 4;    // batches made ahead of the loop at most

bool is_copied_file(const SourceScan& scan, uint32_t i) {
    return scan.items[i].type != EntryType::folder && !scan.passed_over(i);
}

}  // namespace

SourceLookahead::SourceLookahead(const SourceScan& scan, FolderRef source_root)
    : scan_(scan), source_root_(source_root), background_(BackgroundPriority::on_this_thread()) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {  // no thread to be had: the loop looks itself
    }
}

// quit_ is tested only at a handover, so the join may last until the current batch is filled.
SourceLookahead::~SourceLookahead() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard l(m_);
        quit_ = true;
    }
    room_.notify_all();
    thread_.join();
}

bool SourceLookahead::next(uint32_t i, ItemStatus& st, int& err) {
    if (!thread_.joinable()) return false;
    while (at_ >= current_.size()) {
        std::unique_lock l(m_);
        if (!current_.empty()) {
            spare_.push_back(std::move(current_));
            room_.notify_one();
        }
        // A moved-from vector has no defined content; clearing it also makes later calls return
        // false once the looks have run out.
        current_.clear();
        at_ = 0;
        ready_.wait(l, [&] { return !full_.empty() || finished_; });
        if (full_.empty()) return false;  // nothing more comes: the loop looks for itself
        current_ = std::move(full_.front());
        full_.pop_front();
    }
    const Look& look = current_[at_];
    if (look.item != i) return false;  // the loop asks in the same order; anything else, it looks
    ++at_;
    st = look.st;
    err = look.err;
    return true;
}

void SourceLookahead::run() {
    const BackgroundPriority low(background_);
    UniqueFolder dir;
    uint32_t dir_of = SourceScan::kRoot - 1;
    std::string name;
    Batch batch;
    batch.reserve(kBatch);
    const auto hand_over = [&]() -> bool {
        std::unique_lock l(m_);
        room_.wait(l, [&] { return full_.size() < kInFlight || quit_; });
        if (quit_) return false;
        full_.push_back(std::move(batch));
        if (!spare_.empty()) {
            batch = std::move(spare_.back());
            spare_.pop_back();
        } else {
            batch = Batch();
        }
        batch.clear();
        batch.reserve(kBatch);
        ready_.notify_one();
        return true;
    };

    const uint32_t n = uint32_t(scan_.items.size());
    for (uint32_t i = 0; i < n; ++i) {
        const SourceScan::Item& item = scan_.items[i];
        if (!is_copied_file(scan_, i)) continue;
        // Consecutive files with the same parent share one open folder.
        if (item.parent != dir_of) {
            dir_of = item.parent;
            dir = open_folder_beneath(source_root_, dir_of == SourceScan::kRoot ? std::string() : scan_.rel(dir_of));
        }
        Look look;
        look.item = i;
        name.assign(scan_.name(i));
        if (!dir) {
            const int err = last_system_error();
            // An error is never stored as 0, which stands for a look that succeeded.
            look.err = err ? err : missing_error();
        } else if (const std::optional<ItemStatus> st = status_at(dir.get(), name)) {
            look.st = *st;
            look.err = 0;
        } else {
            look.err = last_system_error();
        }
        batch.push_back(look);
        if (batch.size() == kBatch && !hand_over()) return;
    }
    // The last batch may be short: 600 files go over as 256, 256 and 88.
    if (!batch.empty() && !hand_over()) return;
    std::lock_guard l(m_);
    finished_ = true;
    ready_.notify_one();
}

}  // namespace salvadex
