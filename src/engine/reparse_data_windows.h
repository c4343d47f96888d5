// A link on Windows (a symbolic link, a junction) is a reparse point: an entry carrying a tag and
// the data its kind gives it. A copy of a link is the same tag and data set on a new entry of the
// same kind (file or folder): every kind of link is copied alike, and where it leads is neither
// read nor rewritten.
#pragma once

#include <windows.h>

#include <vector>

namespace salvadex {

using ReparseData = std::vector<unsigned char>;  // as FSCTL_GET_REPARSE_POINT gives it, tag first

// Whether a reparse tag makes its entry another name for something elsewhere (a symbolic link,
// a junction, any "name surrogate"): such an entry is copied as a link. Other reparse points (a
// cloud file's placeholder, a deduplicated file) belong to a file system filter and are passed
// over: reading through one could start a download or a restore.
bool is_link_tag(DWORD tag);

// The system calls behind link copies. Tests put in their own where the system makes no reparse
// points (wine 8). Each returns ERROR_SUCCESS or the Win32 error.
struct ReparseCalls {
    // The reparse tag of what h holds, 0 when it is no reparse point; attributes: what
    // GetFileInformationByHandle has just told of it.
    DWORD (*tag_of)(HANDLE h, DWORD attributes, DWORD& tag);
    DWORD (*read)(HANDLE h, ReparseData& data);         // FSCTL_GET_REPARSE_POINT
    DWORD (*write)(HANDLE h, const ReparseData& data);  // FSCTL_SET_REPARSE_POINT
};

const ReparseCalls& reparse_calls();

// Tests only: calls to use instead of the system's; nullptr puts the system's back.
void use_reparse_calls(const ReparseCalls* calls);

}  // namespace salvadex
