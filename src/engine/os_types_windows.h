// The engine's system words on Windows: a folder is an open handle, an item's status what its
// handle or its folder's listing tells.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/folder_identity.h"
#include "engine/unique_handle_windows.h"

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
    FolderId id;                 // volume serial number and file index
};

}  // namespace salvadex
