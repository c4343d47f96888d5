/*
 * Moves one item with a rename, first working out whether the target is a folder to go into or the
 * place itself, then turns errno into an outcome or an exception.
 */
#include "engine/rename_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "engine/copy_file.h"
#include "engine/tree_walk.h"

namespace salvadex {

namespace {

// rename without replacing: atomic where the file system supports it, checked first elsewhere.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two can mean that the flag or the call is not supported; any other errno is the
    // result of the move.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

}  // namespace

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

MoveOutcome move_item(const std::string& from, const std::string& to, bool no_replace) {
    struct stat st;
    // With a folder "/b/y" as `to`, "/b/x/a.txt" aims at "/b/y/a.txt", and an item already there
    // is not replaced, whatever no_replace says.
    const bool into_folder = ::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const std::string target = into_folder ? join_path(to, base_name(from)) : to;
    const int rc = into_folder || no_replace ? rename_no_replace(from, target)
                                             : ::rename(from.c_str(), target.c_str());
    if (rc == 0) return MoveOutcome::moved;
    if (errno == EEXIST || errno == ENOTEMPTY) return MoveOutcome::target_exists;
    throw os_error(errno, from);
}

}  // namespace salvadex
