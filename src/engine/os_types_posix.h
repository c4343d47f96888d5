// The engine's system words on POSIX: a folder is an open descriptor, an item's status what
// fstatat gives.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "engine/folder_id.h"
#include "engine/unique_fd.h"
#include "engine/walk_types.h"

namespace salvadex {

using FolderRef = int;
using UniqueFolder = UniqueFd;
using ItemStatus = struct stat;
inline constexpr FolderRef kNoFolder = -1;
inline constexpr char kPathSeparator = '/';  // between the names of a path text

// What every platform can tell of an item's status. A status taken without following a link
// shows the link, never a folder.
inline bool item_is_folder(const ItemStatus& st) { return S_ISDIR(st.st_mode); }
inline EntryType item_entry_type(const ItemStatus& st) {
    return S_ISDIR(st.st_mode) ? EntryType::folder
           : S_ISREG(st.st_mode) ? EntryType::regular
           : S_ISLNK(st.st_mode) ? EntryType::symlink
                                 : EntryType::special;
}
inline std::uint64_t item_size(const ItemStatus& st) { return std::uint64_t(st.st_size); }
inline std::int64_t item_mtime_ns(const ItemStatus& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
inline FolderId item_id(const ItemStatus& st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }
// What of an item's identity goes into its change stamp: all of it.
inline FolderId item_stamp_id(const ItemStatus& st) { return item_id(st); }
// When the item's status last changed. Ordinary programs cannot set it back, as they can the
// modification time.
inline std::int64_t item_ctime_ns(const ItemStatus& st) {
    return std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace salvadex
