#include "engine/folder_entry.h"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/backup_tree_windows.h"
#include "engine/nt_open_windows.h"
#include "settings/path_text.h"

namespace salvadex {

namespace {

std::wstring wide(const std::string& utf8) {
    try {
        return path_from_utf8(utf8).native();
    } catch (const std::system_error&) {
        return {};  // not UTF-8: refused as an invalid name
    }
}

// Entry `name` of dir opened as the entry it is (a reparse point is opened as itself); the Win32
// error left in GetLastError when it cannot be.
UniqueHandle open_entry(HANDLE dir, const std::string& name, ACCESS_MASK access, ULONG options) {
    nt::Opened o = nt::open_relative(dir, wide(name), access, nt::kOpen, options);
    if (!o.handle) ::SetLastError(o.error);
    return std::move(o.handle);
}

// Whether the folder dir lists an entry spelt exactly `name`: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// or the error of a listing that failed. The listing is asked for that name alone, which the file
// system answers from its index, not by reading the whole folder.
DWORD listed_exactly(HANDLE dir, const std::wstring& name) {
    if (name.empty()) return ERROR_INVALID_NAME;
    // A handle of its own: the system keeps the name a handle was first listed with.
    const UniqueHandle folder = reopen_for(dir, FILE_LIST_DIRECTORY);
    if (!folder) return ::GetLastError();
    std::vector<std::wstring> names;
    if (const DWORD err = nt::listed_names(folder.get(), name, names); err != ERROR_SUCCESS) return err;
    return std::find(names.begin(), names.end(), name) != names.end() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// ERROR_DIRECTORY_NOT_SUPPORTED, "an operation is not supported on a directory", which mingw's
// headers lack.
constexpr DWORD kDirectoryNotSupported = 336;

}  // namespace

int last_system_error() { return int(::GetLastError()); }

bool is_missing_error(int err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

bool is_not_folder_error(int err) { return err == ERROR_DIRECTORY; }

bool is_not_empty_error(int err) { return err == ERROR_DIR_NOT_EMPTY; }

int missing_error() { return ERROR_FILE_NOT_FOUND; }

int already_exists_error() { return ERROR_ALREADY_EXISTS; }

int folder_in_the_way_error() { return kDirectoryNotSupported; }

int not_folder_error() { return ERROR_DIRECTORY; }

// A read-only file refuses its deletion with access denied (STATUS_CANNOT_DELETE); a file held
// open without FILE_SHARE_DELETE with a sharing violation; a mapped or running file with
// ERROR_USER_MAPPED_FILE or access denied.
bool is_permission_error(int err) {
    switch (DWORD(err)) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_USER_MAPPED_FILE: return true;
        default: return false;
    }
}

bool make_new_folder_at(HANDLE dir, const std::string& name) {
    // FILE_CREATE: an existing entry of that name fails the call, so success means a new folder.
    nt::Opened o = nt::open_relative(dir, wide(name), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                     nt::kCreate, nt::kDirectoryFile, FILE_ATTRIBUTE_DIRECTORY);
    if (!o.handle) ::SetLastError(o.error);
    return bool(o.handle);
}

std::optional<ItemStatus> status_at(HANDLE dir, const std::string& name) {
    const UniqueHandle h = open_entry(dir, name, FILE_READ_ATTRIBUTES, 0);
    if (!h) return std::nullopt;
    return status_of_handle(h.get());
}

std::optional<ItemStatus> exact_status_at(HANDLE dir, const std::string& name) {
    if (const DWORD err = listed_exactly(dir, wide(name)); err != ERROR_SUCCESS) {
        ::SetLastError(err);
        return std::nullopt;
    }
    return status_at(dir, name);
}

UniqueHandle open_exact_folder_beneath(HANDLE dir, std::string_view rel) {
    UniqueHandle held;
    HANDLE at = dir;
    while (!rel.empty()) {
        const size_t cut = rel.find_first_of("/\\");
        const std::string_view name = rel.substr(0, cut);
        rel = cut == std::string_view::npos ? std::string_view() : rel.substr(cut + 1);
        if (name.empty()) continue;
        if (const DWORD err = listed_exactly(at, wide(std::string(name))); err != ERROR_SUCCESS) {
            ::SetLastError(err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
            return {};
        }
        UniqueHandle next = open_folder_beneath(at, name);
        if (!next) return {};
        held = std::move(next);
        at = held.get();
    }
    return held ? std::move(held) : open_folder_beneath(dir, "");
}

// NTFS and FAT keep every item's creation time.
std::optional<std::int64_t> created_ns_at(HANDLE dir, const std::string& name) {
    const std::optional<ItemStatus> st = status_at(dir, name);
    if (!st) return std::nullopt;
    return st->birth_ns;
}

namespace {

// Reads the open file h from where it stands to its end, or to `limit` bytes, into room first
// set aside for `expected` bytes and grown only as the file turns out longer. nullopt when a read
// fails.
std::optional<std::string> read_up_to(HANDLE h, size_t expected, size_t limit) {
    std::string text(std::min(expected, limit), '\0');
    size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() >= limit) break;
            text.resize(std::min(std::max<size_t>(text.size() * 2, 4096), limit));
        }
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<size_t>(text.size() - got, size_t(1) << 30));
        if (!::ReadFile(h, text.data() + got, chunk, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        got += n;
    }
    text.resize(got);
    return text;
}

// The plain file `name` of dir, open for reading, with its status. A reparse point is a link or a
// placeholder of someone else's: never read through it.
UniqueHandle open_plain_file_at(HANDLE dir, const std::string& name, ItemStatus& st) {
    UniqueHandle h = open_entry(dir, name, FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                nt::kNonDirectoryFile | nt::kSequentialOnly);
    if (!h) return {};
    const std::optional<ItemStatus> look = status_of_handle(h.get());
    if (!look || (look->attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) return {};
    st = *look;
    return h;
}

}  // namespace

std::optional<std::string> read_small_file_at(HANDLE dir, const std::string& name, std::size_t max_bytes) {
    ItemStatus st;
    const UniqueHandle h = open_plain_file_at(dir, name, st);
    if (!h || st.size > max_bytes) return std::nullopt;
    // One byte past the limit tells a file that grew beyond it since it was looked at.
    std::optional<std::string> text = read_up_to(h.get(), size_t(st.size) + 1, max_bytes + 1);
    if (text && text->size() > max_bytes) return std::nullopt;
    return text;
}

std::optional<std::string> read_file_head_at(HANDLE dir, const std::string& name, std::size_t max_bytes) {
    ItemStatus st;
    const UniqueHandle h = open_plain_file_at(dir, name, st);
    if (!h) return std::nullopt;
    return read_up_to(h.get(), max_bytes, max_bytes);
}

int remove_entry_at(HANDLE dir, const std::string& name, bool /*folder: the handle tells*/) {
    return int(delete_entry(dir, name));
}

int unlink_file_at(HANDLE dir, const std::string& name) {
    nt::Opened o = nt::open_relative(dir, wide(name), DELETE | FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    if (!o.handle) return int(o.error);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(o.handle.get(), &info)) return int(::GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return kDirectoryNotSupported;
    // Unlike the engine's own deletions this leaves a read-only attribute in force, so that the
    // caller learns of it. The file is gone when the handle closes.
    return int(mark_for_deletion(o.handle.get(), false));
}

DeletionAllowance::~DeletionAllowance() {
    if (file_) give_back_attributes(file_.get(), DWORD(attributes_));
}

DeletionAllowance allow_deletion_at(HANDLE dir, const std::string& name) {
    nt::Opened o = nt::open_relative(dir, wide(name), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, nt::kOpen, 0);
    DWORD had = 0;
    if (!o.handle || !drop_read_only(o.handle.get(), &had)) return {};
    // Held open until the deletion is done: the file stays reachable once its name is gone.
    return DeletionAllowance(std::move(o.handle), had);
}

int move_entry_at(HANDLE from_dir, const std::string& from, HANDLE to_dir, const std::string& to, bool replace) {
    return int(move_at(from_dir, from, to_dir, to, replace));
}

int rename_entry_at(HANDLE dir, const std::string& from, const std::string& to, bool replace) {
    return int(move_at(dir, from, dir, to, replace));
}

int write_new_file_at(HANDLE dir, const std::string& name, std::initializer_list<std::string_view> pieces) {
    nt::Opened o = nt::open_relative(dir, wide(name), FILE_WRITE_DATA | DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     nt::kCreate, nt::kNonDirectoryFile);
    if (!o.handle) return int(o.error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : o.error);
    DWORD err = ERROR_SUCCESS;
    for (const std::string_view bytes : pieces) {
        for (size_t done = 0; done < bytes.size() && err == ERROR_SUCCESS;) {
            DWORD n = 0;
            const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
            if (!::WriteFile(o.handle.get(), bytes.data() + done, chunk, &n, nullptr)) err = ::GetLastError();
            done += n;
        }
    }
    if (err != ERROR_SUCCESS) {
        FILE_DISPOSITION_INFO disposition{TRUE};  // the unfinished file goes when the handle closes
        ::SetFileInformationByHandle(o.handle.get(), FileDispositionInfo, &disposition, sizeof disposition);
    }
    return int(err);
}

UniqueHandle open_folder_to_empty(HANDLE dir, const std::string& name) { return open_folder_beneath(dir, name); }

}  // namespace salvadex
