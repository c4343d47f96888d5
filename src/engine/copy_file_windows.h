// What a copy on Windows keeps, beyond the shared interface (copy_file.h).
#pragma once

#include <windows.h>

#include <string_view>

namespace salvadex {

// The attributes a copy keeps; the others tell what an item is (folder, reparse point) or how the
// volume stores it (compressed, sparse, offline, encrypted).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Puts `item` (open for DELETE) in place of the file `name` of dir, which refused to be replaced by
// a rename: it is read-only, or another program has it open (a viewer, a virus scanner, the search
// indexer). That file is never changed: it is moved aside under a temporary name and removed as the
// engine removes (so its other names keep it as it is, and a reader keeps what it reads); should
// the item not take its place, it goes back. ERROR_ACCESS_DENIED when no plain file stands there,
// the error of opening it (ERROR_SHARING_VIOLATION when its holder does not share its deletion),
// else ERROR_SUCCESS or the Win32 error.
DWORD replace_aside(HANDLE item, HANDLE dir, std::string_view name);

}  // namespace salvadex
