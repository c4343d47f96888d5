// Listing a folder through its open handle on Windows (GetFileInformationByHandleEx, full
// directory information, 64 KiB at a time): the handle counterpart of FindFirstFileExW with a
// large fetch, and, unlike it, bound to the folder the handle holds rather than to a path text.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace salvadex {

struct ListedEntry {
    std::string name;  // UTF-8
    DWORD attributes;  // FILE_ATTRIBUTE_*: a reparse point carries FILE_ATTRIBUTE_REPARSE_POINT
};

// Appends the entries of the open folder h ("." and ".." left out) to out in listing order.
// False, with the Win32 error in GetLastError, when the listing fails; out may then hold part of
// the entries. h needs FILE_LIST_DIRECTORY access; the listing starts from the first entry
// whatever was listed through h before.
bool list_folder_handle(HANDLE h, std::vector<ListedEntry>& out);

}  // namespace salvadex
