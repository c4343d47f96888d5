// Copying one file into a backup folder on Windows, keeping its times and attributes, with both
// ends given as a folder handle and a name in it: nothing is looked up by a whole path text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "engine/copy_outcome.h"
#include "engine/destination_abilities.h"

namespace salvadex {

// One end of a copy: an open folder (FILE_TRAVERSE access at least), the entry's name in it
// (one component, UTF-8) and the entry's full path, which error texts use.
struct WinCopyEnd {
    HANDLE dir;
    std::string_view name;
    const std::string& path;
};

// The attributes a copy keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Why a reparse point is passed over, for the caller's log line.
constexpr const char* kReparsePointSkipped = "collegamento o junction (reparse point): non viene copiato";

// Copies src to dst: content, modification and access times (100 ns), the kept attributes.
// Written under a temporary name in dst.dir and renamed over dst only when complete, so a failed
// copy leaves an existing good copy as it was and no temporary file behind (even when the
// process ends in the middle: the temporary file is marked for deletion until it is renamed).
// A read-only copy at dst is replaced. A source that is a reparse point (a symbolic link, a
// junction, any other) or a folder is not copied, nor anything it leads to: special_skipped. With
// skip_unchanged, a dst file of the same size and modification time (closer than can's time
// step) is left alone: unchanged. The caller keeps other writers of dst away meanwhile.
// Throws BackupError with the Win32 error code (a sharing violation or access denied on the
// source included) and the path of the side that failed.
CopyOutcome copy_keeping_times_at(const WinCopyEnd& src, const WinCopyEnd& dst, bool skip_unchanged,
                                  const DestinationAbilities& can);

}  // namespace salvadex
