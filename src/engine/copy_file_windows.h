// What a copy on Windows keeps, beyond the shared interface (copy_file.h).
#pragma once

#include <windows.h>

namespace salvadex {

// The attributes a copy keeps; the others tell what an item is (folder, reparse point) or how the
// volume stores it (compressed, sparse, offline, encrypted).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace salvadex
