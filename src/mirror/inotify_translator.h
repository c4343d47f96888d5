// Turns the records that inotify delivers into change events. It keeps the watch table, pairs
// moves by their cookie, watches new folders and reports what they already hold, throttles the
// writes of files kept open and recovers from a lost queue. Everything it asks of the kernel and
// the file system goes through InotifySystem, so odd orders and overflows are testable without
// either.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/folder_id.h"
#include "mirror/change_notifier.h"
#include "mirror/inotify_watch_table.h"
#include "mirror/write_throttle.h"

namespace salvadex {

struct InotifyRecord {
    int wd = 0;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string name;
};

// The records of what one read() of an inotify descriptor returned.
std::vector<InotifyRecord> parse_inotify_records(const char* data, std::size_t size);

struct NotifierEntry {
    std::string name;
    bool is_folder = false;  // a real folder, never a link to one
    FolderId id;             // folders only
};

class InotifySystem {
public:
    virtual ~InotifySystem() = default;
    // inotify_add_watch: the wd, or -1 with errno set.
    virtual int add_watch(const std::string& path, std::uint32_t mask) = 0;
    virtual void remove_watch(int wd) = 0;
    // The folder at path (not through a link at its last component); nullopt when none is there.
    virtual std::optional<FolderId> folder_id(const std::string& path) = 0;
    // What the folder holds, in listing order; false when it cannot be listed. A link at the last
    // component is followed only with follow_link (the root, named by the user).
    virtual bool list_folder(const std::string& path, bool follow_link, std::vector<NotifierEntry>& entries) = 0;
};

// What every watch asks for. Links are files to us: a link to a folder is never followed, except
// for the root itself (named by the user, so a link there is the user's choice).
std::uint32_t inotify_watch_mask();
std::uint32_t inotify_root_mask();

class InotifyTranslator {
public:
    using Clock = std::chrono::steady_clock;
    // How long a move-from waits for its move-to when no further record comes.
    static constexpr auto kMovePairingWait = std::chrono::milliseconds(10);
    // A file kept open and written is reported at most this often, and not before it has been
    // written this long without being closed.
    static constexpr auto kWriteInterval = WriteThrottle<int>::kInterval;

    // `stop`, when given, is tested between records: a raised flag ends the work at hand early.
    InotifyTranslator(InotifySystem& system, NotifierCallbacks callbacks, std::vector<FolderId> skip,
                      const std::atomic<bool>* stop = nullptr);

    // Watches the root folder itself; false, errno set, when it cannot be watched.
    bool watch_root(const std::string& root);
    // Watches every folder below the root, reporting nothing.
    void watch_below_root();

    // The records of one read, in order.
    void feed(const std::vector<InotifyRecord>& records, Clock::time_point now);
    // Reports what has become due by now: unpaired moves, writes of files kept open.
    void tick(Clock::time_point now);
    // When tick() has something to do; nullopt when nothing waits (the reader then waits without
    // a timeout).
    std::optional<Clock::time_point> next_deadline() const;

    // The root folder was deleted or moved away: nothing is watched any more.
    bool root_lost() const { return root_lost_; }
    std::size_t watched_folders() const { return table_.watched(); }

private:
    struct PendingMove {
        std::uint32_t cookie;
        int wd;
        std::string name;
        std::string path;
        bool is_folder;
        int slot;  // the moved folder's entry, detached meanwhile; kNoSlot when it has none
        Clock::time_point due;
    };
    struct WriteKey {
        int wd;
        std::string name;
        bool operator==(const WriteKey&) const = default;
    };
    struct WriteKeyHash {
        std::size_t operator()(const WriteKey& k) const;
    };

    void handle(const InotifyRecord& r, Clock::time_point now);
    void handle_unknown(const InotifyRecord& r, Clock::time_point now);
    void folder_gone(int slot);
    void folder_arrived(int parent, const std::string& name, const std::string& path);
    void paired_move(const PendingMove& from, int parent, const std::string& name, const std::string& path);
    void unpaired_move(const PendingMove& from);
    void resolve_moves_of(int wd, const std::string& name);
    void written(int wd, const std::string& name, const std::string& path, Clock::time_point now);
    void report_due_writes(Clock::time_point now);
    void overflow();
    void rescan();
    void lose_root();

    // Watches the folder and everything below it; `report` reports every item as created (the
    // folder's own event has been reported already).
    void watch_tree(int parent, const std::string& name, const std::string& path, bool report);
    // The watch of one folder: its slot, or kNoSlot when it stays unwatched.
    int watch_folder(int parent, const std::string& name, const std::string& path, bool& descend);
    bool skipped(const FolderId& id) const;
    void drop_folder(int slot);
    void log_limit();

    void log(const std::string& line);
    void report_change(ChangeEvent::Kind kind, bool is_folder, std::string path, std::string dest = {});
    bool stopping() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    InotifySystem& system_;
    NotifierCallbacks callbacks_;
    std::vector<FolderId> skip_;
    const std::atomic<bool>* stop_;
    std::string root_path_;
    InotifyWatchTable table_;
    std::vector<PendingMove> pending_moves_;
    WriteThrottle<WriteKey, WriteKeyHash> writes_;
    std::unordered_set<WriteKey, WriteKeyHash> closing_;  // files closed later in the read at hand
    bool rescanned_ = false;                              // the read at hand has read the tree again
    // Watches already dropped on our side whose records may still be queued; forgotten at their
    // IN_IGNORED.
    std::unordered_set<int> retired_;
    std::size_t unwatched_ = 0;  // folders left unwatched at the watch limit, not logged yet
    bool root_lost_ = false;
};

}  // namespace salvadex
