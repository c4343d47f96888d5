// The engine's system words on Windows: a folder is an open handle, an item's status what its
// handle or its folder's listing tells.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/folder_id.h"
#include "engine/unique_handle_windows.h"
#include "engine/walk_types.h"

namespace salvadex {

using FolderRef = HANDLE;
using UniqueFolder = UniqueHandle;
inline constexpr FolderRef kNoFolder = nullptr;
inline constexpr char kPathSeparator = '\\';  // between the names of a path text

struct ItemStatus {
    DWORD attributes = 0;        // FILE_ATTRIBUTE_* bits
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;   // nanoseconds since 1970, in steps of 100
    std::int64_t atime_ns = 0;
    std::int64_t birth_ns = 0;
    std::int64_t ctime_ns = 0;   // ChangeTime; 0 where the look did not give it
    FolderId id;                 // volume serial number and file index
};

// What every platform can tell of an item's status. A reparse point (a link, a junction) is
// never a folder here: it is not entered.
inline bool item_is_folder(const ItemStatus& st) {
    return (st.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(st.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
// A reparse point stands for a link (the copies keep symbolic links and junctions as links).
inline EntryType item_entry_type(const ItemStatus& st) {
    if (st.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::symlink;
    return (st.attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::folder : EntryType::regular;
}
inline std::uint64_t item_size(const ItemStatus& st) { return st.size; }
inline std::int64_t item_mtime_ns(const ItemStatus& st) { return st.mtime_ns; }
inline FolderId item_id(const ItemStatus& st) { return st.id; }
inline std::int64_t item_ctime_ns(const ItemStatus& st) { return st.ctime_ns; }
// What of an item's identity goes into its change stamp: nothing here, since a folder's listing
// (which the scans read) does not give the file index, and both must stamp alike.
inline FolderId item_stamp_id(const ItemStatus&) { return {}; }

}  // namespace salvadex
