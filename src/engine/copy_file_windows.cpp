// One file in, one file out: the copy goes to a short temporary name in the target folder and
// is renamed over the target only when complete. Until then the temporary file is marked for
// deletion, so the system removes it should the process end first (closing the program cuts a
// run off); the mark is withdrawn just before the rename.
#include "engine/copy_file.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include "engine/backup_tree_windows.h"
#include "engine/copy_file_windows.h"
#include "engine/long_path_windows.h"
#include "engine/nt_open_windows.h"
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

// ".salvadex-" + six letters or digits + ".tmp".
std::wstring random_temp_name() {
    static constexpr wchar_t kChars[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t r = rng();
    std::wstring out = L".salvadex-";
    for (int i = 0; i < 6; ++i, r /= 62) out.push_back(kChars[r % 62]);
    return out + L".tmp";
}

bool set_delete_mark(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO mark{BOOLEAN(on ? TRUE : FALSE)};
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &mark, sizeof mark);
}

// Sets only the attributes of what h holds; zero times leave the times as they are.
bool set_attributes(HANDLE h, DWORD attributes) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;  // 0 would mean "unchanged"
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// Removes the unfinished temporary file h holds: a read-only attribute set on it would refuse
// the deletion, so it goes first. The file goes when h closes.
void discard(HANDLE h) {
    set_attributes(h, FILE_ATTRIBUTE_NORMAL);
    set_delete_mark(h, true);
}

// Clears the read-only attribute of the file `name` in dir, which would refuse its replacement.
// True when there was one to clear and it is gone; folders and reparse points are left alone.
bool clear_read_only(HANDLE dir, const std::wstring& name) {
    nt::Opened o = nt::open_relative(dir, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, nt::kOpen, 0);
    if (!o.handle) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(o.handle.get(), &info)) return false;
    if (!is_plain_file(info.dwFileAttributes) || !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        return false;
    return set_attributes(o.handle.get(), info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

// Whether dst already holds a copy equal to the source as seen in info.
bool same_copy(HANDLE dir, const std::wstring& name, const BY_HANDLE_FILE_INFORMATION& src,
               const DestinationAbilities& can) {
    nt::Opened o = nt::open_relative(dir, name, FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    if (!o.handle) return false;
    BY_HANDLE_FILE_INFORMATION d;
    if (!::GetFileInformationByHandle(o.handle.get(), &d)) return false;
    return is_plain_file(d.dwFileAttributes) && size_of(d) == size_of(src) &&
           can.same_time(ns(src.ftLastWriteTime), ns(d.ftLastWriteTime));
}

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

}  // namespace

CopyOutcome copy_keeping_times_at(const CopyEnd& src, const CopyEnd& dst, FileGuard& guard,
                                  bool skip_unchanged, bool dst_absent, CopyCache* cache,
                                  const ItemStatus* src_looked, int src_err) {
    if (src_err != 0) throw os_error(src_err, src.path);
    // What the caller has just seen is no plain file: nothing to open.
    if (src_looked && !is_plain_file(src_looked->attributes)) return CopyOutcome::special_skipped;
    const DestinationAbilities& can = cache ? cache->abilities : kStrict;
    const std::wstring src_name = wide(src.name), dst_name = wide(dst.name);
    if (src_name.empty()) throw win_error(ERROR_INVALID_NAME, src.path);
    if (dst_name.empty()) throw win_error(ERROR_INVALID_NAME, dst.path);

    // Opened as the entry it is: a link is never followed, and its target never read.
    nt::Opened in = nt::open_relative(src.dir, src_name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, nt::kOpen,
                                      nt::kSequentialOnly);
    if (!in.handle) throw win_error(in.error, src.path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(in.handle.get(), &info)) throw win_error(::GetLastError(), src.path);
    if (!is_plain_file(info.dwFileAttributes)) return CopyOutcome::special_skipped;
    if (skip_unchanged && !dst_absent && same_copy(dst.dir, dst_name, info, can)) return CopyOutcome::unchanged;

    // Only a write takes the lock: a copy found unchanged was never at risk.
    const auto lock = guard.lock_entry(dst.dir, dst.name);
    nt::Opened out;
    for (int attempt = 0;; ++attempt) {
        out = nt::open_relative(dst.dir, random_temp_name(),
                                FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE,
                                nt::kCreate, nt::kNonDirectoryFile | nt::kSequentialOnly);
        if (out.handle) break;
        const bool taken = out.error == ERROR_FILE_EXISTS || out.error == ERROR_ALREADY_EXISTS;
        if (!taken || attempt > 100) throw win_error(out.error, dst.path);
    }
    const HANDLE tmp = out.handle.get();
    set_delete_mark(tmp, true);  // where the system refuses the mark, a failure still discards

    bool read_side = false;
    DWORD err = copy_content(in.handle.get(), tmp, read_side);
    const std::string* culprit = read_side ? &src.path : &dst.path;
    in.handle.reset();
    if (err == ERROR_SUCCESS) {
        FILE_BASIC_INFO basic{};  // zero creation and change times: left as the system sets them
        basic.LastAccessTime.QuadPart = ticks(info.ftLastAccessTime);
        basic.LastWriteTime.QuadPart = ticks(info.ftLastWriteTime);
        basic.FileAttributes = info.dwFileAttributes & kKeptAttributes;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(tmp, FileBasicInfo, &basic, sizeof basic)) err = ::GetLastError();
    }
    if (err == ERROR_SUCCESS && !set_delete_mark(tmp, false)) err = ::GetLastError();
    if (err == ERROR_SUCCESS) {
        err = nt::rename_relative(tmp, dst.dir, dst_name, true);
        // A read-only copy refuses to be replaced; the backup folder is the program's own.
        if (err == ERROR_ACCESS_DENIED && clear_read_only(dst.dir, dst_name))
            err = nt::rename_relative(tmp, dst.dir, dst_name, true);
    }
    if (err != ERROR_SUCCESS) {
        discard(tmp);
        throw win_error(err, *culprit);
    }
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
