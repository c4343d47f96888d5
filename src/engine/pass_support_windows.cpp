// What the passes' support asks of the system, on Windows: folders open as handles, listed
// through them.
#include "engine/pass_support.h"

#include <windows.h>

#include <utility>

#include "engine/backup_tree_windows.h"
#include "engine/folder_identity_windows.h"
#include "engine/folder_listing_windows.h"
#include "engine/long_path_windows.h"

namespace salvadex {

UniqueFolder open_source_root(const std::string& source) {
    // The source folder itself may be reached through a link or junction: it is the user's choice.
    UniqueHandle h = open_named_folder(source);
    if (!h) throw win_error(::GetLastError(), source);
    return h;
}

BackupError system_error_on(int err, const std::string& path) { return win_error(DWORD(err), path); }

ItemFault classify_item_fault(int err, ErrorSide side) {
    switch (side) {
        case ErrorSide::source:
            switch (DWORD(err)) {
                case ERROR_FILE_NOT_FOUND:
                case ERROR_PATH_NOT_FOUND:
                case ERROR_DELETE_PENDING: return ItemFault::vanished;
                case ERROR_ACCESS_DENIED:
                case ERROR_SHARING_VIOLATION:
                case ERROR_LOCK_VIOLATION:
                case ERROR_CRC:
                case ERROR_READ_FAULT:
                case ERROR_CANT_ACCESS_FILE: return ItemFault::refused;
                default: return ItemFault::fatal;
            }
        case ErrorSide::backup:
            // A name or size this file system cannot hold, or a permission on one entry; a full
            // disk or a lost device hits every item alike.
            switch (DWORD(err)) {
                case ERROR_INVALID_NAME:
                case ERROR_BAD_PATHNAME:
                case ERROR_DIRECTORY:
                case ERROR_FILENAME_EXCED_RANGE:
                case ERROR_FILE_TOO_LARGE:
                case ERROR_ACCESS_DENIED:
                case ERROR_SHARING_VIOLATION: return ItemFault::refused;
                default: return ItemFault::fatal;
            }
        case ErrorSide::unknown: break;
    }
    return ItemFault::fatal;
}

bool lexists(const std::string& path) {
    const std::wstring w = long_path_form(path);
    // A link's own attributes: it is not followed.
    return !w.empty() && ::GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<WalkEntry> list_folder_fd(FolderRef folder, const std::string& path) {
    std::vector<ListedEntry> listed;
    if (!list_folder_handle(folder, listed)) throw win_error(::GetLastError(), path);
    std::vector<WalkEntry> out;
    out.reserve(listed.size());
    for (ListedEntry& e : listed) {
        const EntryType type = (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryType::symlink
                               : (e.attributes & FILE_ATTRIBUTE_DIRECTORY)    ? EntryType::folder
                                                                              : EntryType::regular;
        out.push_back({std::move(e.name), type});
    }
    return out;
}

}  // namespace salvadex
