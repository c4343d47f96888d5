// Listing a folder through its open handle on Windows (GetFileInformationByHandleEx, full
// directory information, 64 KiB at a time): the handle counterpart of FindFirstFileExW with a
// large fetch, and, unlike it, bound to the folder the handle holds rather than to a path text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace salvadex {

// One entry as its folder's listing tells it: no look at the entry itself is needed.
struct ListedEntry {
    std::string name;  // UTF-8
    DWORD attributes;  // FILE_ATTRIBUTE_*: a reparse point carries FILE_ATTRIBUTE_REPARSE_POINT
    std::uint64_t size = 0;      // end of file (0 for a folder)
    std::int64_t mtime_ns = 0;   // last write, nanoseconds since 1970 (in steps of 100)
    std::int64_t birth_ns = 0;   // creation, the same way
    std::int64_t change_ns = 0;  // last change of content or status, the same way
};

// A FILETIME count (100 ns since 1601) as nanoseconds since 1970.
std::int64_t filetime_ns(std::int64_t ticks);

// Appends the entries of the open folder h ("." and ".." left out) to out in listing order.
// False, with the Win32 error in GetLastError, when the listing fails; out may then hold part of
// the entries. h needs FILE_LIST_DIRECTORY access; the listing starts from the first entry
// whatever was listed through h before.
bool list_folder_handle(HANDLE h, std::vector<ListedEntry>& out);

}  // namespace salvadex
