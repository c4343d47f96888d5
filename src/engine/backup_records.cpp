/*
 * Keeps small record files beside the backup folders of a destination and takes backup folders out
 * of it. A run writes an open record when it begins; its completion writes the seen record and
 * then drops the open one, so readers look for the seen record first. Records are replaced through
 * a temporary name and a rename. A SeenListing is filled with add, must be put in order by finish
 * before it is searched, and uses the top bit of its stamps as a mark of matches. Each function
 * that works on records opens the records folder anew through open_records.
 */
#include "engine/backup_records.h"

#include <algorithm>
#include <initializer_list>
#include <chrono>
#include <cstring>
#include <sstream>

#include "engine/backup_error.h"
#include "engine/backup_folder_name.h"
#include "engine/backup_tree.h"
#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/pass_support.h"
#include "engine/stable_hash.h"
#include "engine/tree_walk.h"

namespace salvadex {

namespace {

constexpr char kOpenSuffix[] = ".open";
constexpr char kSeenSuffix[] = ".seen";
constexpr char kNamesSuffix[] = ".names";
// Every record a backup folder has here, dropped with it.
constexpr const char* kRecordSuffixes[] = {kOpenSuffix, kSeenSuffix, kNamesSuffix};
constexpr char kSeenHead[] = "salvadex-seen 1\n";
// A record is a few lines; a listing 16 bytes a file; a name listing a name and 8 bytes a file.
constexpr size_t kMaxOpenBytes = 4096;
constexpr size_t kMaxSeenBytes = size_t(1) << 34;

// Nanoseconds whatever the tick of TimePoint, so the stored number does not depend on the clock's
// resolution; parse_head casts it back.
int64_t ns_of(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A time of 1500 ns and a source with device 5 and inode 77 give the lines "made 1500" and "source
// 5 77". Both kinds of record carry these lines, so parse_head serves both.
std::string record_text(TimePoint made, FolderId source) {
    std::ostringstream out;
    out << "made " << ns_of(made) << "\nsource " << source.dev << ' ' << source.ino << '\n';
    return out.str();
}

// Reads the "made" and "source" lines of a record's head into rec.
void parse_head(const std::string& text, FolderRecord& rec) {
    std::istringstream in(text);
    std::string word;
    // Unknown words, such as those of kSeenHead, are passed over. A number that cannot be read
    // puts the stream in its failed state, which ends the loop and leaves that field, and those
    // after it, unset.
    while (in >> word) {
        if (word == "made") {
            long long ns = 0;
            if (in >> ns) rec.made = TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ns)));
        } else if (word == "source") {
            FolderId id;
            if (in >> id.dev >> id.ino) rec.source = id;
        } else if (word == "entries") {
            // Past the count line lie the raw bytes of the entries, which could look like any
            // word.
            break;
        }
    }
}

// Writes bytes as `name` of dir through a temporary name, replacing what stood there. 0, or the
// system's error.
int replace_record_at(FolderRef dir, const std::string& name, std::initializer_list<std::string_view> pieces) {
    const std::string tmp = name + ".tmp";
    // Clears what a write cut off earlier may have left; there is usually nothing, so the result
    // is ignored.
    remove_entry_at(dir, tmp, false);
    int err = write_new_file_at(dir, tmp, pieces);
    if (err == 0) {
        // The old record stands untouched until this rename, so a failed write does not cost the
        // record that was there.
        err = rename_entry_at(dir, tmp, name, true);
        if (err != 0) remove_entry_at(dir, tmp, false);
    }
    return err;
}

void replace_file_at(FolderRef dir, const std::string& name, std::initializer_list<std::string_view> pieces,
                     const std::string& dest_text) {
    if (const int err = replace_record_at(dir, name, pieces); err != 0)
        throw system_error_on(err, join_path(join_path(dest_text, kRecordsFolder), name));
}

}  // namespace

std::uint64_t change_stamp(const ItemStatus& st) { return change_stamp(item_ctime_ns(st), item_stamp_id(st)); }

std::uint64_t change_stamp(std::int64_t ctime, FolderId id) {
    if (ctime == 0) return 0;  // not told
    // The shift clears the top bit, which SeenListing needs for its match mark. A result of 0
    // becomes 1, since 0 already means that the time was not told.
    const std::uint64_t s = mix64(mix64(mix64(std::uint64_t(ctime)) ^ id.ino) ^ id.dev) >> 1;
    return s == 0 ? 1 : s;
}

// True only on evidence of a change: no listing, no stamp or no entry for the key all give false.
// Unlike SeenListing::differs, it leaves no match mark.
bool seen_otherwise(const SeenListing* seen, std::uint64_t key, std::uint64_t stamp) {
    if (!seen || stamp == 0) return false;
    const std::optional<std::uint64_t> recorded = seen->find(key);
    return recorded && *recorded != stamp;
}

std::uint64_t path_hash(std::uint64_t folder, std::string_view name) {
    // The parent's number seeds the hash of the name, so the order of names counts: "a/b" and
    // "b/a" give different chains.
    return mix64(fnv1a(name, folder ^ kFnvOffset) ^ name.size());
}

// For "a/b" this takes path_hash of the root and "a", then path_hash of that and "b": the same
// number a walk gets by going down one folder at a time.
std::uint64_t rel_path_hash(std::string_view rel) {
    std::uint64_t h = kRootPathHash;
    while (!rel.empty()) {
        const size_t cut = rel.find('/');
        h = path_hash(h, rel.substr(0, cut));
        rel = cut == std::string_view::npos ? std::string_view() : rel.substr(cut + 1);
    }
    return h;
}

std::uint64_t seen_key(std::uint64_t path, std::uint64_t size, std::int64_t mtime_ns) {
    return mix64(mix64(path ^ size) ^ std::uint64_t(mtime_ns));
}

void SeenListing::finish() {
    // Order is by key, then stamp, so the entry kept for a repeated key is the one with the lowest
    // stamp: (7,90), (3,20), (7,40) end as (3,20), (7,40).
    std::sort(entries_.begin(), entries_.end());
    // One key twice (a copy recorded by the scan and again by its copy): the first is kept.
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.key == b.key; }),
                   entries_.end());
}

std::optional<std::uint64_t> SeenListing::find(std::uint64_t key) const {
    // Stamp 0 sorts before every other stamp of the same key, so the search lands on the first
    // entry of that key if there is one.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{key, 0});
    if (it == entries_.end() || it->key != key) return std::nullopt;
    return it->stamp & ~kMatched;
}

std::optional<bool> SeenListing::differs(std::uint64_t key, std::uint64_t stamp) {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{key, 0});
    if (it == entries_.end() || it->key != key) return std::nullopt;
    if ((it->stamp & ~kMatched) != stamp) return true;
    // Only the stamp changes, so the order by key that the search relies on holds. An entry whose
    // stamp differed stays unmarked and is dropped by keep_matched.
    it->stamp |= kMatched;
    return false;
}

void SeenListing::keep_matched() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !(e.stamp & kMatched); }),
                   entries_.end());
    // The marks must go before the listing is stored, because entry_bytes hands out the stamps as
    // they lie in memory. Removal keeps the remaining entries in order.
    for (Entry& e : entries_) e.stamp &= ~kMatched;
}

void SeenListing::merge(const SeenListing& other) {
    entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
}

std::string SeenListing::count_line() const { return "entries " + std::to_string(entries_.size()) + "\n"; }

// The view points into the vector and is valid only until the entries change. Numbers are in the
// machine's own byte order, and decode copies them back the same way.
std::string_view SeenListing::entry_bytes() const {
    return {reinterpret_cast<const char*>(entries_.data()), entries_.size() * sizeof(Entry)};
}

std::optional<SeenListing> SeenListing::decode(const std::string& bytes) {
    const size_t at = bytes.find("entries ");
    if (at == std::string::npos) return std::nullopt;
    const size_t eol = bytes.find('\n', at);
    if (eol == std::string::npos) return std::nullopt;
    size_t n = 0;
    try {
        n = std::stoull(bytes.substr(at + 8, eol - at - 8));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The length must fit exactly: "entries 2" and its line end must be followed by 32 bytes, no
    // more and no fewer.
    if (bytes.size() - eol - 1 != n * 16) return std::nullopt;  // cut short: not to be trusted
    SeenListing out;
    out.entries_.resize(n);
    if (n != 0) std::memcpy(out.entries_.data(), bytes.data() + eol + 1, n * sizeof(Entry));
    // A listing stored after finish is already in order, so the sort is normally spared.
    if (!std::is_sorted(out.entries_.begin(), out.entries_.end())) out.finish();
    return out;
}

UniqueFolder open_records(FolderRef dest, bool create) {
    UniqueFolder records = open_folder_beneath(dest, kRecordsFolder);
    if (records || !create) return records;
    make_new_folder_at(dest, kRecordsFolder);  // made by someone else meanwhile: fine
    // This second open decides the outcome whatever the creation returned. Callers read
    // last_system_error right after an invalid result, so no other system call should come
    // between.
    return open_folder_beneath(dest, kRecordsFolder);
}

void record_folder_open(FolderRef dest, const std::string& name, TimePoint made, FolderId source) {
    const UniqueFolder records = open_records(dest, true);
    if (!records) throw system_error_on(last_system_error(), kRecordsFolder);
    replace_file_at(records.get(), name + kOpenSuffix, {record_text(made, source)}, "");
}

void record_folder_complete(FolderRef dest, const std::string& name, TimePoint made, FolderId source,
                            const SeenListing& seen) {
    const UniqueFolder records = open_records(dest, true);
    if (!records) throw system_error_on(last_system_error(), kRecordsFolder);
    // The seen record is written before the open one goes: a run cut off between the two leaves
    // both, which reads as complete. In the reverse order the folder could be left with neither.
    // The pieces are views of temporaries that live until the call returns.
    replace_file_at(records.get(), name + kSeenSuffix,
                    {kSeenHead, record_text(made, source), seen.count_line(), seen.entry_bytes()}, "");
    remove_entry_at(records.get(), name + kOpenSuffix, false);
}

FolderRecord read_folder_record(FolderRef dest, const std::string& name) {
    FolderRecord rec;
    const UniqueFolder records = open_records(dest, false);
    if (!records) return rec;
    // The head alone: a listing may run to megabytes, and the retention asks every folder.
    if (const auto seen = read_file_head_at(records.get(), name + kSeenSuffix, 256);
        seen && seen->compare(0, sizeof(kSeenHead) - 1, kSeenHead) == 0) {
        rec.state = FolderRecord::State::complete;
        parse_head(*seen, rec);
        return rec;
    }
    if (const auto open = read_small_file_at(records.get(), name + kOpenSuffix, kMaxOpenBytes)) {
        rec.state = FolderRecord::State::open;
        parse_head(*open, rec);
    }
    return rec;
}

std::optional<std::string> folder_of_record(std::string_view entry) {
    // "backup_X.seen.tmp" loses ".tmp", then ".seen", and the rest counts only if it is a backup
    // folder's name. Temporaries left by a cut-off write are thus traced to their folder too.
    if (entry.ends_with(".tmp")) entry.remove_suffix(4);
    for (const char* suffix : kRecordSuffixes) {
        if (!entry.ends_with(suffix)) continue;
        entry.remove_suffix(std::strlen(suffix));
        if (is_backup_folder_name(std::string(entry))) return std::string(entry);
    }
    return std::nullopt;
}

std::optional<std::string> read_names_record(FolderRef dest, const std::string& name) {
    const UniqueFolder records = open_records(dest, false);
    if (!records) return std::nullopt;
    return read_small_file_at(records.get(), name + kNamesSuffix, kMaxSeenBytes);
}

// Returns the error where the run's own records throw, leaving the caller to decide whether a name
// listing that was not stored matters.
int write_names_record(FolderRef dest, const std::string& name, const std::string& bytes) {
    const UniqueFolder records = open_records(dest, true);
    if (!records) return last_system_error();
    return replace_record_at(records.get(), name + kNamesSuffix, {bytes});
}

std::optional<SeenListing> read_seen_listing(FolderRef dest, const std::string& name) {
    const UniqueFolder records = open_records(dest, false);
    if (!records) return std::nullopt;
    const auto bytes = read_small_file_at(records.get(), name + kSeenSuffix, kMaxSeenBytes);
    if (!bytes || bytes->compare(0, sizeof(kSeenHead) - 1, kSeenHead) != 0) return std::nullopt;
    return SeenListing::decode(*bytes);
}

std::optional<SeenListing> seen_listing_of(const std::string& backup_folder) {
    // The records lie beside the backup folder, so its parent is opened as the destination.
    const UniqueFolder dest = open_named_folder(parent_of(backup_folder));
    if (!dest) return std::nullopt;
    return read_seen_listing(dest.get(), base_name(backup_folder));
}

void forget_folder_records(FolderRef dest, const std::string& name) {
    const UniqueFolder records = open_records(dest, false);
    if (!records) return;
    for (const char* suffix : kRecordSuffixes) remove_entry_at(records.get(), name + suffix, false);
}

void remove_backup_folder(FolderRef dest, const std::string& name, const std::string& dest_text,
                          const FolderId* spare) {
    const UniqueFolder records = open_records(dest, true);
    if (!records) throw system_error_on(last_system_error(), join_path(dest_text, kRecordsFolder));
    UniqueFolder removing = open_folder_beneath(records.get(), kRemovingFolder);
    if (!removing) {
        make_new_folder_at(records.get(), kRemovingFolder);
        removing = open_folder_beneath(records.get(), kRemovingFolder);
        if (!removing) throw system_error_on(last_system_error(), join_path(dest_text, kRecordsFolder));
    }
    // A name already there (a removal cut off earlier) gets a number.
    std::string there = name;
    int err = 0;
    // The tries run from the plain name through "-2" up to "-99"; any error other than a name
    // already taken ends them at once.
    for (int n = 2; (err = move_entry_at(dest, name, removing.get(), there, false)) == already_exists_error() && n < 100; ++n)
        there = name + "-" + std::to_string(n);
    if (err != 0) throw system_error_on(err, join_path(dest_text, name));
    // Only after the move, so a folder that could not be moved keeps its records; and before the
    // deletion, so one cut off half-way leaves no record of a folder no longer in its place.
    forget_folder_records(dest, name);
    const std::string removing_text = join_path(join_path(dest_text, kRecordsFolder), kRemovingFolder);
    remove_tree_at(removing.get(), there, removing_text, spare);
}

void drop_empty_records_folder(FolderRef dest) {
    const std::optional<ItemStatus> st = status_at(dest, kRecordsFolder);
    if (!st || !item_is_folder(*st)) return;
    // The removal folder goes first, since the records folder cannot be removed while it holds it.
    // If it still has contents, both stay.
    if (const UniqueFolder records = open_records(dest, false)) remove_entry_at(records.get(), kRemovingFolder, true);
    remove_entry_at(dest, kRecordsFolder, true);  // fails, as it should, while it holds anything
}

}  // namespace salvadex
