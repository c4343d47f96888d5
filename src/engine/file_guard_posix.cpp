/*
 * Reduces a directory and entry name to the folder identity and bare name that select a lock.
 */
#include "engine/file_guard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "engine/folder_identity_posix.h"

namespace salvadex {

std::unique_lock<std::mutex> FileGuard::lock_entry(FolderRef dir, std::string_view name) {
    struct stat st {};
    const size_t slash = name.rfind('/');
    bool known;
    if (slash != std::string_view::npos) {
        // For "/a" the folder part would be empty, which fstatat rejects, so the root is named
        // explicitly.
        const std::string folder = slash == 0 ? std::string("/") : std::string(name.substr(0, slash));
        // Flag 0 follows links, so a folder reached through one yields its real identity.
        known = ::fstatat(dir, folder.c_str(), &st, 0) == 0;
        name.remove_prefix(slash + 1);
    } else if (dir == AT_FDCWD) {
        known = ::stat(".", &st) == 0;
    } else {
        known = ::fstat(dir, &st) == 0;
    }
    return known ? lock(id_of(st), name) : lock(FolderId{}, name);
}

}  // namespace salvadex
