// The engine's system words on POSIX: a folder is an open descriptor, an item's status what
// fstatat gives.
#pragma once

#include <sys/stat.h>

#include "engine/unique_fd.h"

namespace salvadex {

using FolderRef = int;
using UniqueFolder = UniqueFd;
using ItemStatus = struct stat;
inline constexpr FolderRef kNoFolder = -1;
inline constexpr char kPathSeparator = '/';  // between the names of a path text

}  // namespace salvadex
