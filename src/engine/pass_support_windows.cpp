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
