// Turns what ReadDirectoryChangesW hands back (a chain of FILE_NOTIFY_INFORMATION records, names
// relative to the watched root) into change events with full paths. It pairs renames, tells
// folders from files (the records do not say: new items are asked of RdcwSystem, deleted ones
// are looked up among the folders it knows), throttles the writes of files kept open, drops
// what happens inside the skipped folders and reads the tree again after an overflow or a
// damaged buffer. Plain bytes in, events out: it builds and is tested on any platform.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/folder_id.h"
#include "mirror/change_notifier.h"
#include "mirror/write_throttle.h"

namespace salvadex {

// The actions of FILE_NOTIFY_INFORMATION.
enum class RdcwAction : std::uint32_t {
    added = 1,
    removed = 2,
    modified = 3,
    renamed_old_name = 4,
    renamed_new_name = 5,
};

// The fixed part of one record, little-endian DWORDs: NextEntryOffset, Action, FileNameLength
// (bytes); the name (UTF-16LE, no terminator) follows. Windows starts records on DWORD
// boundaries, wine on WCHAR ones; the fields are read byte by byte, so either will do.
inline constexpr std::size_t kRdcwHeaderSize = 12;

struct RdcwRecord {
    std::uint32_t action = 0;
    std::string name;  // UTF-8, relative to the root, components separated by '\'
};

struct RdcwParse {
    std::vector<RdcwRecord> records;  // the sound records before any damage, in order
    bool damaged = false;             // the chain breaks somewhere: lengths, offsets or a name
};

// Reads the records of one completed read. Every offset and length is checked against the
// buffer; a name that is empty, of odd length, not valid UTF-16, or that could lead anywhere but
// below the root (empty, "." or ".." components, '/', ':', control characters) damages the chain.
RdcwParse parse_rdcw_records(const unsigned char* data, std::size_t size);

struct RdcwEntry {
    std::string name;
    bool is_folder = false;  // a real folder, never a link (reparse point) to one
    FolderId id;             // folders only
};

class RdcwSystem {
public:
    virtual ~RdcwSystem() = default;
    // The folder at path (a link at its last component is not followed); nullopt when none is.
    virtual std::optional<FolderId> folder_id(const std::string& path) = 0;
    // What the folder holds, in listing order; false when it cannot be listed.
    virtual bool list_folder(const std::string& path, std::vector<RdcwEntry>& entries) = 0;
};

class RdcwTranslator {
public:
    using Clock = std::chrono::steady_clock;
    // How long an old name at the end of a read waits for its new name in the next read.
    static constexpr auto kMovePairingWait = std::chrono::milliseconds(10);
    static constexpr char kSeparator = '\\';

    // `stop`, when given, is tested between records: a raised flag ends the work at hand early.
    RdcwTranslator(RdcwSystem& system, NotifierCallbacks callbacks, std::vector<FolderId> skip,
                   const std::atomic<bool>* stop = nullptr);

    // Learns the tree below root (which folders there are, which are skipped), reporting nothing.
    void start(const std::string& root);

    // The bytes of one completed read; zero bytes means the system's buffer overflowed.
    void feed(const unsigned char* data, std::size_t size, Clock::time_point now);
    // The read ended with ERROR_NOTIFY_ENUM_DIR: changes were lost.
    void overflowed();
    // Reports what has become due by now: an unpaired old name, writes of files kept open.
    void tick(Clock::time_point now);
    // When tick() has something to do; nullopt when nothing waits.
    std::optional<Clock::time_point> next_deadline() const;

    std::size_t known_folders() const { return folders_.size(); }

private:
    struct PendingRename {
        std::string rel;
        Clock::time_point due;
    };

    void handle(const RdcwRecord& r, Clock::time_point now);
    void added(const std::string& rel);
    void removed(const std::string& rel);
    void renamed(const std::string& from, const std::string& to);
    void unpaired_old(const std::string& rel);
    void flush_pending_rename();
    void rescan();
    void lost(const char* line);
    // Learns the folder's content; `report` reports every item in it as created.
    void learn_tree(const std::string& rel, bool report);

    std::string full(const std::string& rel) const;
    bool is_skipped(const FolderId& id) const;
    // Inside a skipped folder, or the skipped folder itself.
    bool in_skipped(const std::string& rel) const;
    bool known_folder(const std::string& rel) const { return folders_.count(rel) != 0; }
    void log(const std::string& line);
    void report(ChangeEvent::Kind kind, bool is_folder, const std::string& rel, const std::string& dest = {});
    bool stopping() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    RdcwSystem& system_;
    NotifierCallbacks callbacks_;
    std::vector<FolderId> skip_;
    const std::atomic<bool>* stop_;
    std::string root_;
    std::set<std::string> folders_;  // relative paths of the folders below the root
    std::set<std::string> skipped_;  // relative paths of the skipped folders
    std::optional<PendingRename> pending_;
    WriteThrottle<std::string> writes_;
};

}  // namespace salvadex
