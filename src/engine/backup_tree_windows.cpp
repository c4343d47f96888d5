#include "engine/backup_tree_windows.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/folder_identity_windows.h"
#include "engine/folder_listing_windows.h"
#include "engine/long_path_windows.h"
#include "engine/nt_open_windows.h"
#include "settings/path_text.h"

namespace salvadex {

namespace {

// What a folder below the root is opened for: listing it, opening below it, telling what it is.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
// What an entry is opened for to delete it.
constexpr ACCESS_MASK kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

std::wstring wide(std::string_view utf8) {
    try {
        return path_from_utf8(std::string(utf8)).native();
    } catch (const std::system_error&) {
        return {};  // not UTF-8: refused as an invalid name
    }
}

std::string join(const std::string& a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (a.back() == '\\' || a.back() == '/') return a + std::string(b);
    return a + '\\' + std::string(b);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The names of rel, empty ones (doubled or outer separators) left out.
std::vector<std::string_view> split(std::string_view rel) {
    std::vector<std::string_view> out;
    size_t from = 0;
    while (from <= rel.size()) {
        size_t end = from;
        while (end < rel.size() && !is_separator(rel[end])) ++end;
        if (end > from) out.push_back(rel.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

// What the handle holds: its attributes, or nullopt (GetLastError set).
std::optional<DWORD> attributes_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    return info.dwFileAttributes;
}

bool is_link(DWORD attributes) { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
bool is_real_folder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link(attributes); }

// Opens one name of dir, refusing a reparse point; the last error tells why on failure.
UniqueHandle open_component(HANDLE dir, std::string_view name, ACCESS_MASK access, bool folder_only) {
    const std::wstring w = wide(name);
    nt::Opened o = nt::open_relative(dir, w, access | FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    if (!o.handle) {
        ::SetLastError(o.error);
        return {};
    }
    const std::optional<DWORD> attributes = attributes_of(o.handle.get());
    if (!attributes) return {};
    if (const DWORD err = refusal_for(*attributes, folder_only); err != ERROR_SUCCESS) {
        ::SetLastError(err);
        return {};
    }
    return std::move(o.handle);
}

// A second handle to dir itself, for the open of "".
UniqueHandle duplicate(HANDLE dir) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), dir, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueHandle(copy);
}

// FileDispositionInfoEx (Windows 10 1709 on), as documented; the SDK headers offer it only to
// programs that require Windows 10.
constexpr auto kDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);
struct DispositionEx {
    DWORD flags;
};
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

}  // namespace

bool drop_read_only(HANDLE h, DWORD* had) {
    const std::optional<DWORD> attributes = attributes_of(h);
    if (!attributes || !(*attributes & FILE_ATTRIBUTE_READONLY)) return false;
    if (had) *had = *attributes;
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = *attributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // 0 would mean "unchanged"
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

void give_back_attributes(HANDLE h, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = attributes == 0 ? DWORD(FILE_ATTRIBUTE_NORMAL) : attributes;
    ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

DWORD mark_for_deletion(HANDLE h, bool even_read_only) {
    // Where the system can, the read-only attribute is passed over rather than cleared: it belongs
    // to the file, which other names (hard links in other backup folders) may still hold.
    DispositionEx ex{kDispositionDelete | kDispositionPosixSemantics | (even_read_only ? kDispositionIgnoreReadOnly : 0)};
    if (::SetFileInformationByHandle(h, kDispositionInfoEx, &ex, sizeof ex)) return ERROR_SUCCESS;
    // Systems before Windows 10 1709 (and wine) know only the plain disposition.
    FILE_DISPOSITION_INFO plain{TRUE};
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return ERROR_SUCCESS;
    const DWORD err = ::GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!even_read_only || err != ERROR_ACCESS_DENIED || !::GetFileInformationByHandle(h, &info)) return err;
    DWORD had = 0;
    if (!drop_read_only(h, &had)) return err;
    const DWORD result =
        ::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain) ? ERROR_SUCCESS : ::GetLastError();
    // The handle still holds the file: its other names get the attribute back; so does the file
    // when it stays.
    if (info.nNumberOfLinks > 1 || result != ERROR_SUCCESS) give_back_attributes(h, had);
    return result;
}

DWORD delete_entry(HANDLE dir, std::string_view name) {
    nt::Opened o = nt::open_relative(dir, wide(name), kDeleteAccess, nt::kOpen, 0);
    if (!o.handle) return o.error;
    return mark_for_deletion(o.handle.get(), true);
}

DWORD refusal_for(DWORD attributes, bool need_folder) {
    if (is_link(attributes)) return kLinkInTheWay;
    if (need_folder && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    return ERROR_SUCCESS;
}

BackupError win_error(DWORD err, const std::string& path) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    std::string utf8 = message.empty() ? "errore di sistema " + std::to_string(err)
                                       : path_to_utf8(std::filesystem::path(message));
    return BackupError(utf8 + ": '" + path + "'", int(err));
}

UniqueHandle open_root_folder(const std::string& path) {
    const std::wstring w = long_path_form(path);  // any length, a share too
    if (w.empty()) throw win_error(ERROR_INVALID_NAME, path);
    UniqueHandle h(::CreateFileW(w.c_str(), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    if (!h) throw win_error(::GetLastError(), path);
    const std::optional<DWORD> attributes = attributes_of(h.get());
    if (!attributes) throw win_error(::GetLastError(), path);
    if (const DWORD err = refusal_for(*attributes, true); err != ERROR_SUCCESS) throw win_error(err, path);
    return h;
}

UniqueHandle open_beneath(HANDLE dir, std::string_view rel, ACCESS_MASK access, bool folder_only) {
    const std::vector<std::string_view> names = split(rel);
    if (names.empty()) return duplicate(dir);
    UniqueHandle held;
    HANDLE at = dir;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        UniqueHandle next = open_component(at, names[i], last ? access : kFolderAccess, last ? folder_only : true);
        if (!next) return {};
        held = std::move(next);
        at = held.get();
    }
    return held;
}

UniqueHandle reopen_for(HANDLE h, ACCESS_MASK access) {
    return UniqueHandle(::ReOpenFile(h, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
}

UniqueHandle open_folder_beneath(HANDLE dir, std::string_view rel) { return open_beneath(dir, rel, kFolderAccess, true); }

UniqueHandle make_folder_at(HANDLE dir, std::string_view name) {
    nt::Opened o =
        nt::open_relative(dir, wide(name), kFolderAccess, nt::kOpenIf, nt::kDirectoryFile, FILE_ATTRIBUTE_DIRECTORY);
    if (!o.handle) {
        // A file there: the system says so in its own words, which differ by version.
        ::SetLastError(o.error == ERROR_FILE_EXISTS || o.error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : o.error);
        return {};
    }
    const std::optional<DWORD> attributes = attributes_of(o.handle.get());
    if (!attributes) return {};
    if (const DWORD err = refusal_for(*attributes, true); err != ERROR_SUCCESS) {
        ::SetLastError(err);
        return {};
    }
    return std::move(o.handle);
}

UniqueHandle make_folders_beneath(HANDLE dir, std::string_view rel, const std::string& path_text) {
    UniqueHandle held = duplicate(dir);
    if (!held) throw win_error(::GetLastError(), path_text);
    std::string done = path_text;
    for (const std::string_view name : split(rel)) {
        done = join(done, name);
        for (int attempt = 0;; ++attempt) {
            UniqueHandle next = make_folder_at(held.get(), name);
            if (next) {
                held = std::move(next);
                break;
            }
            const DWORD err = ::GetLastError();
            if (attempt > 4 || (err != kLinkInTheWay && err != ERROR_DIRECTORY))
                throw win_error(err, done);
            // No real folder there: away with it (the link itself), then make the folder.
            const DWORD gone = delete_entry(held.get(), name);
            if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) throw win_error(gone, done);
        }
    }
    return held;
}

DWORD move_at(HANDLE from_dir, std::string_view from_name, HANDLE to_dir, std::string_view to_name, bool replace) {
    const std::wstring target = wide(to_name);
    if (target.empty()) return ERROR_INVALID_NAME;
    nt::Opened o = nt::open_relative(from_dir, wide(from_name), DELETE | FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    if (!o.handle) return o.error;
    return nt::rename_relative(o.handle.get(), to_dir, target, replace);
}

void remove_tree_at(HANDLE dir, const std::string& name, const std::string& path_text, const FolderId* spare) {
    const std::string top = join(path_text, name);
    // Post-order without recursion. Each frame holds its folder open (for deletion too) while
    // its entries go; the frame below a frame is always its parent.
    struct Frame {
        UniqueHandle handle;
        std::string path;
        std::vector<std::string> subs;  // every entry: each is told apart on its own handle
        size_t next = 0;
    };
    std::vector<Frame> stack;
    // Opens entry n of parent to remove it: a real folder becomes a frame; anything else (a file,
    // a reparse point of any kind) is deleted as the entry it is. Nothing there is fine.
    const auto take = [&](HANDLE parent, const std::string& n, const std::string& p) {
        nt::Opened o = nt::open_relative(parent, wide(n), kFolderAccess | kDeleteAccess, nt::kOpen, 0);
        if (!o.handle) {
            if (o.error == ERROR_FILE_NOT_FOUND) return;
            throw win_error(o.error, p);
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(o.handle.get(), &info)) throw win_error(::GetLastError(), p);
        if (!is_real_folder(info.dwFileAttributes)) {
            const DWORD err = mark_for_deletion(o.handle.get(), true);
            if (err != ERROR_SUCCESS) throw win_error(err, p);
            return;
        }
        if (spare && id_of(info) == *spare) throw BackupError("la cartella sorgente si trova qui: '" + p + "'");
        Frame frame;
        frame.path = p;
        std::vector<ListedEntry> listed;
        if (!list_folder_handle(o.handle.get(), listed)) throw win_error(::GetLastError(), p);
        frame.subs.reserve(listed.size());
        for (ListedEntry& e : listed) frame.subs.push_back(std::move(e.name));
        frame.handle = std::move(o.handle);
        stack.push_back(std::move(frame));
    };
    take(dir, name, top);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.subs.size()) {
            const std::string sub = f.subs[f.next++];
            const HANDLE parent = f.handle.get();
            const std::string p = join(f.path, sub);
            take(parent, sub, p);  // may move the frames: f is not used after this
            continue;
        }
        const DWORD err = mark_for_deletion(f.handle.get(), true);
        if (err != ERROR_SUCCESS) throw win_error(err, f.path);
        stack.pop_back();  // closing the handle deletes the folder
    }
}

}  // namespace salvadex
