// What the program itself knows of the backup folders of a destination, kept beside them in a
// folder of its own (".salvadex"), never inside a backup folder, where the source's own files go:
// - "backup_X.open": the folder's run has begun and not completed (when it was made, from which
//   source folder);
// - "backup_X.seen": the folder's run completed; what it saw of each source file whose copy the
//   folder holds (a stamp of the source file's identity and status change time, by where the
//   copy stands and the size and time it was made with), so that a later run can tell a file
//   whose content changed while its size and modification time were put back;
// - "backup_X.names": the names below the folder, kept by recovery to search it without a walk
//   (its format is recovery's; the engine only keeps it with its folder);
// - "removing/": backup folders on their way out, moved there before their removal so that a
//   removal cut off half-way never leaves a half-emptied folder under a backup name.
// A backup folder with neither record was made by an older version: it is taken as complete.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/folder_id.h"
#include "engine/os_types.h"
#include "settings/date_time.h"

namespace salvadex {

inline constexpr char kRecordsFolder[] = ".salvadex";
inline constexpr char kRemovingFolder[] = "removing";

// A stamp of what a source file is (its identity) and when its status last changed; 0 when the
// look did not tell. Never has its top bit set.
std::uint64_t change_stamp(const ItemStatus& st);
std::uint64_t change_stamp(std::int64_t ctime_ns, FolderId id);

// Where a copy stands, as a number: the folder's (kRootPathHash for the backup folder itself),
// then each name below it.
inline constexpr std::uint64_t kRootPathHash = 0x5a1fadeb0c0ffeeULL;
std::uint64_t path_hash(std::uint64_t folder, std::string_view name);
// The same of a relative path ('/' between names; "" is the backup folder itself).
std::uint64_t rel_path_hash(std::string_view rel);
// A copy in a listing: where it stands and the size and modification time of the source file it
// was made from (a copy passes the quick check only against a source of that size and time).
std::uint64_t seen_key(std::uint64_t path, std::uint64_t size, std::int64_t mtime_ns);

// What a completed run saw: the change stamp of the source file behind each copy, by seen_key.
class SeenListing {
public:
    void add(std::uint64_t key, std::uint64_t stamp) {
        if (stamp != 0) entries_.push_back({key, stamp & ~kMatched});
    }
    // Sorts for find; call once all entries are in.
    void finish();
    // The stamp recorded for key, or nullopt when the run saw no such copy.
    std::optional<std::uint64_t> find(std::uint64_t key) const;
    // Compares a source file's stamp with the one recorded for key: nullopt when none is recorded;
    // else whether they differ. A match is remembered for keep_matched.
    std::optional<bool> differs(std::uint64_t key, std::uint64_t stamp);
    // Keeps only the entries a match was found for.
    void keep_matched();
    // Takes in other's entries (finish again before find).
    void merge(const SeenListing& other);

    // Room for n more entries, so that a listing of a known size is not grown step by step.
    void reserve(std::size_t n) { entries_.reserve(entries_.size() + n); }

    // Its stored form: a count line, then 16 bytes an entry (key, stamp). The entries' bytes are
    // those in memory, written from where they lie.
    std::string count_line() const;
    std::string_view entry_bytes() const;
    static std::optional<SeenListing> decode(const std::string& bytes);

private:
    static constexpr std::uint64_t kMatched = std::uint64_t(1) << 63;
    struct Entry {
        std::uint64_t key;
        std::uint64_t stamp;
        auto operator<=>(const Entry&) const = default;
    };
    static_assert(sizeof(Entry) == 16 && std::is_trivially_copyable_v<Entry>);
    std::vector<Entry> entries_;
};

// What the program knows of one backup folder.
struct FolderRecord {
    enum class State { unknown, open, complete };  // unknown: no record (an older version's folder)
    State state = State::unknown;
    std::optional<TimePoint> made;     // when its run began
    std::optional<FolderId> source;    // the source folder it was made from
};

// The records folder of the open destination dest; made (with create) when missing. Invalid,
// with the system's error, when it cannot be opened or made.
UniqueFolder open_records(FolderRef dest, bool create);

// Records that the run of backup folder `name` has begun. Throws BackupError.
void record_folder_open(FolderRef dest, const std::string& name, TimePoint made, FolderId source);
// Records that it completed, with what the run saw; its open record goes. Throws BackupError.
void record_folder_complete(FolderRef dest, const std::string& name, TimePoint made, FolderId source,
                            const SeenListing& seen);
FolderRecord read_folder_record(FolderRef dest, const std::string& name);
// The backup folder whose record the records folder's entry `entry` is ("backup_X.seen",
// "backup_X.names.tmp" ...); nullopt for any other entry.
std::optional<std::string> folder_of_record(std::string_view entry);
// The name listing of backup folder `name` (bytes as recovery wrote them); nullopt when there is
// none or it cannot be read.
std::optional<std::string> read_names_record(FolderRef dest, const std::string& name);
// Replaces it through a temporary name. 0, or the system's error.
int write_names_record(FolderRef dest, const std::string& name, const std::string& bytes);
// The listing of a complete folder; nullopt when there is none or it cannot be read.
std::optional<SeenListing> read_seen_listing(FolderRef dest, const std::string& name);
// The same, of the backup folder at the path text backup_folder.
std::optional<SeenListing> seen_listing_of(const std::string& backup_folder);
// Drops every record of `name` (best effort: a record whose folder is gone is harmless).
void forget_folder_records(FolderRef dest, const std::string& name);

// Removes the backup folder `name` of dest: first moved out of the backup names into the
// records' removal folder, then deleted there; its records go with it. A folder with the
// identity `spare` (the source) is never entered. Throws BackupError; a folder that could not be
// moved stays where it was, whole.
void remove_backup_folder(FolderRef dest, const std::string& name, const std::string& dest_text,
                          const FolderId* spare);

// Removes the removal folder when it is empty, then the records folder when it holds nothing
// more, so that finished removals leave nothing behind (best effort; a link there stays).
void drop_empty_records_folder(FolderRef dest);

}  // namespace salvadex
