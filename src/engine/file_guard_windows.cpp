#include "engine/file_guard.h"

#include <windows.h>

#include <optional>
#include <string>
#include <system_error>

#include "engine/backup_tree_windows.h"
#include "engine/folder_identity_windows.h"
#include "settings/path_text.h"

namespace salvadex {

namespace {

// The name as the file system compares it: letters upper-cased one UTF-16 unit at a time, as
// NTFS's own case table does. Given back as bytes, which only the hash reads.
std::string folded(std::string_view name) {
    std::wstring wide;
    try {
        wide = path_from_utf8(std::string(name)).native();
    } catch (const std::system_error&) {
        return std::string(name);  // not UTF-8: no file has that name, the lock is by its bytes
    }
    if (!wide.empty()) ::CharUpperBuffW(wide.data(), DWORD(wide.size()));
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

}  // namespace

std::unique_lock<std::mutex> FileGuard::lock_entry(FolderRef dir, std::string_view name) {
    std::optional<FolderId> id;
    const size_t sep = name.find_last_of("/\\");
    if (sep != std::string_view::npos) {
        const UniqueHandle folder = open_folder_beneath(dir, name.substr(0, sep));
        if (folder) id = id_of_handle(folder.get());
        name.remove_prefix(sep + 1);
    } else {
        id = id_of_handle(dir);
    }
    return lock(id.value_or(FolderId{}), folded(name));
}

}  // namespace salvadex
