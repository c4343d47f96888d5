// One file in, one file out: the copy goes to a short temporary name in the target folder and
// is renamed over the target only when complete. Until then the temporary file is marked for
// deletion, so the system removes it should the process end first (closing the program cuts a
// run off); the mark is withdrawn just before the rename. A link goes the same way, with its
// reparse data in place of content (reparse_data_windows.h).
#include "engine/copy_file.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/backup_records.h"
#include "engine/backup_tree_windows.h"
#include "engine/copy_file_windows.h"
#include "engine/folder_listing_windows.h"
#include "engine/long_path_windows.h"
#include "engine/nt_open_windows.h"
#include "engine/pass_support.h"
#include "engine/reparse_data_windows.h"
#include "settings/path_text.h"

namespace salvadex {

BackupError os_error(int err, const std::string& path) { return win_error(DWORD(err), path); }

namespace {

const DestinationAbilities kStrict{};

std::wstring wide(std::string_view utf8) {
    try {
        return path_from_utf8(std::string(utf8)).native();
    } catch (const std::system_error&) {
        return {};  // not UTF-8: refused as an invalid name
    }
}

std::int64_t ticks(const FILETIME& t) {
    return std::int64_t(std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

// FILETIME counts 100 ns; the time step is in ns.
std::int64_t ns(const FILETIME& t) { return ticks(t) * 100; }

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

bool is_plain_file(DWORD attributes) {
    return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The kept attributes a copy is compared by: those every file system of a backup folder keeps. The
// archive bit is the system's own note of a change (it may set it on the copy itself), and FAT
// has no not-content-indexed bit: either would make an equal copy look changed on every pass.
constexpr DWORD kComparedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// FILETIME counts 100 ns from 1601; ItemStatus counts ns from 1970.
FILETIME filetime_of(std::int64_t ns_since_1970) {
    constexpr std::int64_t k1601To1970Ticks = 116'444'736'000'000'000LL;
    const std::uint64_t t = std::uint64_t(ns_since_1970 / 100 + k1601To1970Ticks);
    return {DWORD(t), DWORD(t >> 32)};
}

// When the open file h last changed (its change time, which programs that put the modification
// time back leave alone), in ns since 1970; 0 when it cannot be told.
std::int64_t change_ns_of(HANDLE h) {
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return 0;
    return filetime_ns(basic.ChangeTime.QuadPart);
}

// Notes in the cache what a copy of the file with the look info and the change time change_ns
// at dst stands for in a listing of what a run saw (seen_key, change_stamp).
void note_seen(CopyCache* cache, const CopyEnd& dst, const BY_HANDLE_FILE_INFORMATION& info, std::int64_t change_ns) {
    if (!cache) return;
    ItemStatus st;
    st.ctime_ns = change_ns;
    cache->last_stamp = change_stamp(st);
    cache->last_key =
        seen_key(path_hash(cache->folder_hash, dst.name), size_of(info), filetime_ns(ticks(info.ftLastWriteTime)));
}

// Whether the listing `seen` says that the copy the cache's last note stands for was made from
// another state of the source file.
bool seen_changed(const CopyCache* cache, const SeenListing* seen) {
    return cache && seen_otherwise(seen, cache->last_key, cache->last_stamp);
}

// The caller's look at an item as GetFileInformationByHandle tells it.
BY_HANDLE_FILE_INFORMATION info_of(const ItemStatus& st) {
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = st.attributes;
    info.ftCreationTime = filetime_of(st.birth_ns);
    info.ftLastAccessTime = filetime_of(st.atime_ns);
    info.ftLastWriteTime = filetime_of(st.mtime_ns);
    info.nFileSizeHigh = DWORD(st.size >> 32);
    info.nFileSizeLow = DWORD(st.size);
    return info;
}

// A look at entry name of dir through an open for its attributes alone, which another program
// holding the entry open without sharing does not refuse. ERROR_SUCCESS or the Win32 error.
DWORD look_at(HANDLE dir, const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info,
              std::int64_t* change_ns = nullptr) {
    nt::Opened o = nt::open_relative(dir, name, FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    if (!o.handle) return o.error;
    if (!::GetFileInformationByHandle(o.handle.get(), &info)) return ::GetLastError();
    if (change_ns) *change_ns = change_ns_of(o.handle.get());
    return ERROR_SUCCESS;
}

// Whether a copy with the look `copy` holds the file with the look `src`: both plain files of the
// same size, time (within the destination's time step) and compared attributes.
bool same_file_look(const BY_HANDLE_FILE_INFORMATION& src, const BY_HANDLE_FILE_INFORMATION& copy,
                    const DestinationAbilities& can) {
    return is_plain_file(src.dwFileAttributes) && is_plain_file(copy.dwFileAttributes) &&
           size_of(src) == size_of(copy) && can.same_time(ns(src.ftLastWriteTime), ns(copy.ftLastWriteTime)) &&
           (src.dwFileAttributes & kComparedAttributes) == (copy.dwFileAttributes & kComparedAttributes);
}

// Whether an open refused for err was refused because another program holds the file open
// without sharing it (or holds a lock on it): the file is there and may be read by its owner.
bool held_by_another(DWORD err) { return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION; }

// A program temporary name (pass_support.h), in the system's characters.
std::wstring random_temp_name() {
    const std::string name = new_program_temporary_name();
    return std::wstring(name.begin(), name.end());
}

bool set_delete_mark(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO mark{BOOLEAN(on ? TRUE : FALSE)};
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &mark, sizeof mark);
}

// Removes the unfinished temporary entry h holds, a read-only attribute set on it too. It goes
// when h closes.
void discard(HANDLE h) { mark_for_deletion(h, true); }

// Copies the rest of in to out. ERROR_SUCCESS or the Win32 error; read_side tells whether the
// source (true) or the target (false) failed.
DWORD copy_content(HANDLE in, HANDLE out, bool& read_side) {
    constexpr DWORD kChunk = 1024 * 1024;
    thread_local std::vector<char> buffer(kChunk);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, buffer.data(), kChunk, &got, nullptr)) {
            read_side = true;
            return ::GetLastError();
        }
        if (got == 0) return ERROR_SUCCESS;
        for (DWORD done = 0; done < got;) {
            DWORD put = 0;
            if (!::WriteFile(out, buffer.data() + done, got - done, &put, nullptr)) {
                read_side = false;
                return ::GetLastError();
            }
            done += put;
        }
    }
}

// The times and kept attributes of the source as info tells them, set on what h holds.
bool set_times_and_attributes(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    FILE_BASIC_INFO basic{};  // zero creation and change times: left as the system sets them
    basic.LastAccessTime.QuadPart = ticks(info.ftLastAccessTime);
    basic.LastWriteTime.QuadPart = ticks(info.ftLastWriteTime);
    basic.FileAttributes = info.dwFileAttributes & kKeptAttributes;
    // None kept: a new file loses the ones it was made with (0 would leave them); a new folder (a
    // link to one) was made with none and keeps that.
    if (basic.FileAttributes == 0 && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// Whether dst already holds a link equal to the source's: of the same kind (file or folder),
// the same time and the same reparse data.
bool same_link(HANDLE dir, const std::wstring& name, const BY_HANDLE_FILE_INFORMATION& src,
               const ReparseData& data, const DestinationAbilities& can) {
    nt::Opened o = nt::open_relative(dir, name, FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    if (!o.handle) return false;
    BY_HANDLE_FILE_INFORMATION d;
    if (!::GetFileInformationByHandle(o.handle.get(), &d)) return false;
    DWORD tag = 0;
    ReparseData there;
    const ReparseCalls& calls = reparse_calls();
    if (calls.tag_of(o.handle.get(), d.dwFileAttributes, tag) != ERROR_SUCCESS || !is_link_tag(tag)) return false;
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != (src.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (!can.same_time(ns(src.ftLastWriteTime), ns(d.ftLastWriteTime))) return false;
    return calls.read(o.handle.get(), there) == ERROR_SUCCESS && there == data;
}

// Puts the finished temporary entry tmp in place of `name` in dir. A rename replaces a file only;
// where a folder-kind entry is at either end (a link to a folder, new or old), the old copy is
// deleted first, as the entry it is, unless it is a real folder: that is left alone, and the
// move fails. tmp_folder: tmp is of the folder kind. Without replace, whatever stands at name is
// left as it is and the move fails (ERROR_ALREADY_EXISTS).
DWORD put_in_place(HANDLE tmp, bool tmp_folder, HANDLE dir, const std::wstring& name, const std::string& name_utf8,
                   bool replace) {
    DWORD err = nt::rename_relative(tmp, dir, name, replace);
    if (err == ERROR_SUCCESS || !replace) return err;
    // A read-only copy, or one another program has open, refuses to be replaced.
    if (err == ERROR_ACCESS_DENIED) {
        err = replace_aside(tmp, dir, name_utf8);
        if (err == ERROR_SUCCESS) return err;
    }
    nt::Opened there = nt::open_relative(dir, name, FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    BY_HANDLE_FILE_INFORMATION d;
    DWORD tag = 0;
    if (!there.handle || !::GetFileInformationByHandle(there.handle.get(), &d) ||
        reparse_calls().tag_of(there.handle.get(), d.dwFileAttributes, tag) != ERROR_SUCCESS)
        return err;
    there.handle.reset();
    const bool folder_kind = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!(tmp_folder || folder_kind) || (folder_kind && tag == 0)) return err;
    if (delete_entry(dir, name_utf8) != ERROR_SUCCESS) return err;
    return nt::rename_relative(tmp, dir, name, false);
}

// Copies the link `in` holds (its tag and data, read through it but never followed) to dst as a
// new entry of the same kind: written under a temporary name and renamed into place, as a file is.
CopyOutcome copy_link(HANDLE in, const BY_HANDLE_FILE_INFORMATION& info, const CopyEnd& src, const CopyEnd& dst,
                      const std::wstring& dst_name, FileGuard& guard, bool skip_unchanged, bool dst_absent,
                      const DestinationAbilities& can, bool replace) {
    const ReparseCalls& calls = reparse_calls();
    ReparseData data;
    if (const DWORD err = calls.read(in, data); err != ERROR_SUCCESS) throw win_error(err, src.path).on(ErrorSide::source);
    if (skip_unchanged && !dst_absent && same_link(dst.dir, dst_name, info, data, can)) return CopyOutcome::unchanged;

    const auto lock = guard.lock_entry(dst.dir, dst.name);
    const bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    nt::Opened out;
    for (int attempt = 0;; ++attempt) {
        out = nt::open_relative(dst.dir, random_temp_name(),
                                FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE, nt::kCreate,
                                folder ? nt::kDirectoryFile : nt::kNonDirectoryFile);
        if (out.handle) break;
        const bool taken = out.error == ERROR_FILE_EXISTS || out.error == ERROR_ALREADY_EXISTS;
        if (!taken || attempt > 100) throw win_error(out.error, dst.path).on(ErrorSide::backup);
    }
    // Nothing long runs before the rename, so the entry is not marked for deletion meanwhile as a
    // file being filled is: a reparse point is set on an entry that is not about to go.
    const HANDLE tmp = out.handle.get();
    DWORD err = calls.write(tmp, data);
    if (err == ERROR_SUCCESS && !set_times_and_attributes(tmp, info)) err = ::GetLastError();
    if (err == ERROR_SUCCESS) err = put_in_place(tmp, folder, dst.dir, dst_name, dst.name, replace);
    if (err != ERROR_SUCCESS) {
        discard(tmp);
        throw win_error(err, dst.path).on(ErrorSide::backup);
    }
    return CopyOutcome::copied;
}

// The previous copy of the file (entry `name` of the previous backup folder), open for `access`,
// when it passes the same check as an unchanged copy against the source's look `seen`. Invalid
// when there is none that does.
UniqueHandle passing_previous(const CopyCache& cache, const std::wstring& name, const BY_HANDLE_FILE_INFORMATION& seen,
                              ACCESS_MASK access) {
    nt::Opened prev = nt::open_relative(cache.previous, name, access | FILE_READ_ATTRIBUTES, nt::kOpen,
                                        nt::kNonDirectoryFile | nt::kSequentialOnly);
    if (!prev.handle) return {};
    BY_HANDLE_FILE_INFORMATION p;
    if (!::GetFileInformationByHandle(prev.handle.get(), &p) || !same_file_look(seen, p, cache.abilities) ||
        seen_changed(&cache, cache.seen_previous))
        return {};
    return std::move(prev.handle);
}

// Takes the file from the previous backup folder when its copy there passes the check against the
// source's look (seen): a further name for that copy, made at dst, the copy itself left as it is.
// True when dst now holds it. A refused link is noted in the cache (the caller then copies from the
// source); one that no later file could get either ends sharing for the run.
bool share_previous(const CopyEnd& dst, const std::wstring& dst_name, const BY_HANDLE_FILE_INFORMATION& seen,
                    CopyCache& cache) {
    const UniqueHandle prev = passing_previous(cache, dst_name, seen, 0);
    if (!prev) return false;
    // Never over an existing entry: one that turned up meanwhile is left to the copy.
    const DWORD err = nt::link_relative(prev.get(), dst.dir, dst_name, false);
    if (err == ERROR_SUCCESS) return true;
    if (err == ERROR_ALREADY_EXISTS) return false;
    if (cache.share_error == 0) {
        cache.share_error = int(err);
        cache.share_error_path = dst.path;
    }
    if (err != ERROR_TOO_MANY_LINKS) cache.abilities.share = ShareKind::copy;
    return false;
}

// Writes what `in` reads to a new temporary file beside dst, gives it the times and kept attributes
// of info and puts it in place of dst; in is closed once read. ERROR_SUCCESS, or the error of
// reading in (the temporary file then gone); a failure on the backup's side throws BackupError.
DWORD write_copy(UniqueHandle& in, const BY_HANDLE_FILE_INFORMATION& info, const CopyEnd& dst,
                 const std::wstring& dst_name, bool replace) {
    nt::Opened out;
    for (int attempt = 0;; ++attempt) {
        out = nt::open_relative(dst.dir, random_temp_name(),
                                FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE,
                                nt::kCreate, nt::kNonDirectoryFile | nt::kSequentialOnly);
        if (out.handle) break;
        const bool taken = out.error == ERROR_FILE_EXISTS || out.error == ERROR_ALREADY_EXISTS;
        if (!taken || attempt > 100) throw win_error(out.error, dst.path).on(ErrorSide::backup);
    }
    const HANDLE tmp = out.handle.get();
    set_delete_mark(tmp, true);  // where the system refuses the mark, a failure still discards

    bool read_side = false;
    DWORD err = copy_content(in.get(), tmp, read_side);
    in.reset();
    if (err == ERROR_SUCCESS && !set_times_and_attributes(tmp, info)) err = ::GetLastError();
    if (err == ERROR_SUCCESS && !set_delete_mark(tmp, false)) err = ::GetLastError();
    if (err == ERROR_SUCCESS) err = put_in_place(tmp, false, dst.dir, dst_name, dst.name, replace);
    if (err == ERROR_SUCCESS) return err;
    discard(tmp);
    if (read_side) return err;
    throw win_error(err, dst.path).on(ErrorSide::backup);
}

}  // namespace

DWORD replace_aside(HANDLE item, HANDLE dir, std::string_view name) {
    const std::wstring w = wide(name);
    nt::Opened old = nt::open_relative(dir, w, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, nt::kOpen, 0);
    if (!old.handle) return held_by_another(old.error) ? old.error : ERROR_ACCESS_DENIED;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(old.handle.get(), &info) || !is_plain_file(info.dwFileAttributes))
        return ERROR_ACCESS_DENIED;
    // A read-only attribute is never cleared: other backup folders may hold the same file. It steps
    // aside instead (neither the attribute nor a reader sharing its deletion refuses a rename), and
    // comes back should the new item not take its place.
    DWORD err = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && err == ERROR_ALREADY_EXISTS; ++attempt)
        err = nt::rename_relative(old.handle.get(), dir, random_temp_name(), false);
    if (err != ERROR_SUCCESS) return err;
    err = nt::rename_relative(item, dir, w, false);
    if (err != ERROR_SUCCESS) {
        nt::rename_relative(old.handle.get(), dir, w, false);
        return err;
    }
    mark_for_deletion(old.handle.get(), true);  // the name aside goes when the handle closes
    return ERROR_SUCCESS;
}

CopyOutcome copy_keeping_times_at(const CopyEnd& src, const CopyEnd& dst, FileGuard& guard,
                                  bool skip_unchanged, bool dst_absent, CopyCache* cache,
                                  const ItemStatus* src_looked, int src_err) {
    if (src_err != 0) throw os_error(src_err, src.path).on(ErrorSide::source);
    // What the caller has just seen as a folder is never opened; a link is opened as itself.
    if (src_looked && item_is_folder(*src_looked)) return CopyOutcome::special_skipped;
    const DestinationAbilities& can = cache ? cache->abilities : kStrict;
    const bool replace = !(cache && cache->keep_existing);
    const std::wstring src_name = wide(src.name), dst_name = wide(dst.name);
    if (src_name.empty()) throw win_error(ERROR_INVALID_NAME, src.path).on(ErrorSide::source);
    if (dst_name.empty()) throw win_error(ERROR_INVALID_NAME, dst.path).on(ErrorSide::backup);

    // A plain file is judged by its look (the caller's, or one through an open for attributes
    // only), which another program holding the file open without sharing it (a mail store, a
    // database) does not refuse: an unchanged copy is left as it is, and a previous copy shared,
    // without the source being opened for reading.
    BY_HANDLE_FILE_INFORMATION seen{};
    std::int64_t seen_change = 0;
    bool looked = src_looked != nullptr;
    if (cache) cache->last_stamp = 0;  // set again below for a plain file
    if (src_looked) {
        seen = info_of(*src_looked);
        seen_change = src_looked->ctime_ns;
    } else if ((skip_unchanged && !dst_absent) || (cache && cache->previous != kNoFolder)) {
        // Only where there is a copy to compare or a previous copy to share does a look decide.
        if (const DWORD err = look_at(src.dir, src_name, seen, &seen_change); err != ERROR_SUCCESS)
            throw win_error(err, src.path).on(ErrorSide::source);
        looked = true;
    }
    const bool plain = looked && is_plain_file(seen.dwFileAttributes);
    if (plain) note_seen(cache, dst, seen, seen_change);
    BY_HANDLE_FILE_INFORMATION there{};
    bool dst_seen = plain && skip_unchanged && !dst_absent && look_at(dst.dir, dst_name, there) == ERROR_SUCCESS;
    // A copy whose source changed behind its size and time is written anew, whatever they say.
    const bool changed_behind = plain && seen_changed(cache, cache ? cache->seen_here : nullptr);
    if (dst_seen && !changed_behind && same_file_look(seen, there, can)) return CopyOutcome::unchanged;

    // Only a write takes the lock: a copy found unchanged was never at risk.
    std::unique_lock<std::mutex> lock;
    if (plain) {
        lock = guard.lock_entry(dst.dir, dst.name);
        // Only into a folder the pass has just made: a link never replaces an entry that stands.
        if (cache && cache->previous != kNoFolder && cache->abilities.share == ShareKind::hard_link && dst_absent &&
            share_previous(dst, dst_name, seen, *cache))
            return CopyOutcome::copied;
    }

    // Opened as the entry it is: a link is never followed, and its target never read.
    nt::Opened in = nt::open_relative(src.dir, src_name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, nt::kOpen,
                                      nt::kSequentialOnly);
    if (!in.handle) {
        // Held by another program, the file is there as its look tells: a previous copy that
        // passes the check holds the same content, and is copied where it could not be linked.
        if (plain && held_by_another(in.error) && cache && cache->previous != kNoFolder) {
            UniqueHandle prev = passing_previous(*cache, dst_name, seen, FILE_READ_DATA);
            if (prev && write_copy(prev, seen, dst, dst_name, replace) == ERROR_SUCCESS) return CopyOutcome::copied;
        }
        throw win_error(in.error, src.path).on(ErrorSide::source);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(in.handle.get(), &info))
        throw win_error(::GetLastError(), src.path).on(ErrorSide::source);
    DWORD tag = 0;
    if (const DWORD err = reparse_calls().tag_of(in.handle.get(), info.dwFileAttributes, tag); err != ERROR_SUCCESS)
        throw win_error(err, src.path).on(ErrorSide::source);
    if (is_link_tag(tag)) {
        if (lock) lock.unlock();  // the link's copy takes it itself
        return copy_link(in.handle.get(), info, src, dst, dst_name, guard, skip_unchanged, dst_absent, can, replace);
    }
    if (tag != 0 || !is_plain_file(info.dwFileAttributes)) return CopyOutcome::special_skipped;
    note_seen(cache, dst, info, change_ns_of(in.handle.get()));  // the file as it is copied
    // What was opened is judged too: the look may be older than the file (or of something else,
    // or not taken).
    if (!plain) dst_seen = skip_unchanged && !dst_absent && look_at(dst.dir, dst_name, there) == ERROR_SUCCESS;
    if (dst_seen && !seen_changed(cache, cache ? cache->seen_here : nullptr) && same_file_look(info, there, can))
        return CopyOutcome::unchanged;
    if (!lock) lock = guard.lock_entry(dst.dir, dst.name);

    if (const DWORD err = write_copy(in.handle, info, dst, dst_name, replace); err != ERROR_SUCCESS)
        throw win_error(err, src.path).on(ErrorSide::source);
    return CopyOutcome::copied;
}

namespace {

// w is the \\?\ form of path; each missing parent is made first, down to the volume's root.
void make_dirs_long(const std::wstring& w, const std::string& path) {
    if (::CreateDirectoryW(w.c_str(), nullptr)) return;
    DWORD err = ::GetLastError();
    if (err == ERROR_PATH_NOT_FOUND) {
        const size_t cut = w.rfind(L'\\');
        if (cut != std::wstring::npos && cut > 4) {  // never above "\\?\"
            make_dirs_long(w.substr(0, cut), path);
            if (::CreateDirectoryW(w.c_str(), nullptr)) return;
            err = ::GetLastError();
        }
    }
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(w.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
        err = ERROR_DIRECTORY;
    }
    throw os_error(int(err), path);
}

}  // namespace

void make_dirs(const std::string& path) {
    const std::wstring w = long_path_form(path);
    if (w.empty()) throw os_error(ERROR_INVALID_NAME, path);
    make_dirs_long(w, path);
}

}  // namespace salvadex
