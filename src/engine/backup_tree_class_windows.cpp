// BackupTree on Windows: the handle calls of backup_tree_windows.h, from the root handle down.
#include <windows.h>

#include <cstdint>
#include <system_error>

#include "engine/backup_tree.h"
#include "engine/backup_tree_windows.h"
#include "engine/copy_file_windows.h"
#include "engine/folder_identity_windows.h"
#include "engine/folder_listing_windows.h"
#include "engine/nt_open_windows.h"
#include "settings/path_text.h"

namespace salvadex {

namespace {

std::wstring wide(std::string_view utf8) {
    try {
        return path_from_utf8(std::string(utf8)).native();
    } catch (const std::system_error&) {
        return {};  // not UTF-8: refused as an invalid name
    }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

size_t last_separator(std::string_view rel) { return rel.find_last_of("/\\"); }

// FILETIME counts 100 ns from 1601; ItemStatus counts ns from 1970.
constexpr std::int64_t k1601To1970Ticks = 116444736000000000;

std::int64_t ns_since_1970(const FILETIME& t) {
    const std::int64_t ticks = std::int64_t(std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    return (ticks - k1601To1970Ticks) * 100;
}

}  // namespace

std::optional<ItemStatus> status_of_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    ItemStatus st;
    st.attributes = info.dwFileAttributes;
    st.size = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    st.mtime_ns = ns_since_1970(info.ftLastWriteTime);
    st.atime_ns = ns_since_1970(info.ftLastAccessTime);
    st.birth_ns = ns_since_1970(info.ftCreationTime);
    st.id = id_of(info);
    // The change time, which programs that put the modification time back leave alone.
    FILE_BASIC_INFO basic;
    if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        st.ctime_ns = filetime_ns(basic.ChangeTime.QuadPart);
    return st;
}

// Nothing to give on Windows: it has no owner's permission bits, and the read-only attribute is
// not honoured on folders (it does not stop making, renaming or deleting entries in them; Explorer
// uses it to mark customised folders). A read-only file is passed over by the deletion itself,
// through the file's own handle.
void ensure_owner_can_write(HANDLE) {}

std::string_view parent_part(std::string_view rel) {
    const size_t at = last_separator(rel);
    return at == std::string_view::npos ? std::string_view() : rel.substr(0, at);
}

std::string_view last_part(std::string_view rel) {
    const size_t at = last_separator(rel);
    return at == std::string_view::npos ? rel : rel.substr(at + 1);
}

BackupTree::BackupTree(std::string root_path) : path_(std::move(root_path)), root_(open_root_folder(path_)) {}

std::string BackupTree::full(std::string_view rel) const {
    std::string out = path_;
    if (rel.empty()) return out;
    if (!out.empty() && !is_separator(out.back())) out += '\\';
    for (const char c : rel) out += c == '/' ? '\\' : c;
    return out;
}

std::optional<ItemStatus> BackupTree::look(std::string_view rel) const {
    const Entry e = entry(rel);
    if (e.dir == kNoFolder) return std::nullopt;
    // Opened as the entry it is: a reparse point is looked at, never followed.
    const nt::Opened o = nt::open_relative(e.dir, wide(e.name), FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    if (!o.handle) {
        ::SetLastError(o.error);
        return std::nullopt;
    }
    return status_of_handle(o.handle.get());
}

MoveOutcome BackupTree::move(std::string_view from, std::string_view to, bool no_replace) {
    const Entry src = entry(from);
    if (src.dir == kNoFolder) throw win_error(::GetLastError(), full(from));
    bool into_folder = false;
    const Entry dst = move_target(src, to, into_folder);
    const bool keep = no_replace || into_folder;
    DWORD err = move_at(src.dir, src.name, dst.dir, dst.name, !keep);
    // A read-only file, or one another program has open, refuses to be replaced (POSIX never does);
    // it is never changed to allow it.
    if (err == ERROR_ACCESS_DENIED && !keep) {
        const nt::Opened item = nt::open_relative(src.dir, wide(src.name), DELETE | FILE_READ_ATTRIBUTES, nt::kOpen, 0);
        if (item.handle) err = replace_aside(item.handle.get(), dst.dir, dst.name);
    }
    if (err == ERROR_SUCCESS) return MoveOutcome::moved;
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return MoveOutcome::target_exists;
    throw win_error(err, full(from));
}

void BackupTree::remove_tree(std::string_view rel) {
    const Entry e = entry(rel);
    if (e.dir == kNoFolder) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return;
        throw win_error(err, full(rel));
    }
    remove_tree_at(e.dir, e.name, full(parent_part(rel)));
}

UniqueHandle BackupTree::make_folders(std::string_view rel, unsigned /*mode_bits: POSIX only*/) {
    return make_folders_beneath(folder(), rel, path_);
}

}  // namespace salvadex
