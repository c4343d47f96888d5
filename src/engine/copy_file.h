// Copying one item into a backup folder, keeping its times and permission bits.
#pragma once

#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "engine/backup_error.h"
#include "engine/copy_outcome.h"
#include "engine/destination_abilities.h"
#include "engine/file_guard.h"

namespace salvadex {

// Builds the error text for errno err on path.
BackupError os_error(int err, const std::string& path);

// Copies src to dst: content, modification time (ns), access time, permission bits.
// Written under a temporary name beside dst and renamed into place, so a failed copy never
// harms an existing good copy. A symbolic link is copied as a link. A FIFO, socket or device
// is never opened: special_skipped. With skip_unchanged, a dst of the same type, size, mtime
// and mode is left alone (unchanged). Holds the guard's lock for dst's entry while writing.
// Throws BackupError on failure.
CopyOutcome copy_keeping_times(const std::string& src, const std::string& dst, FileGuard& guard,
                               bool skip_unchanged);

// One end of a copy: a folder descriptor (AT_FDCWD for the current folder) and the entry's name
// relative to it, plus the entry's full path, which error texts use. Passes that
// copy many files of one folder open the folder once and spare every file a path lookup.
struct CopyEnd {
    int dir;
    const char* name;
    const std::string& path;
};

// What a pass learns on its first files and need not ask again for every later one.
struct CopyCache {
    bool reflink_unsupported = false;  // FICLONE was refused by the target's file system
    bool euid_known = false;
    uid_t euid = 0;                    // the effective user, once asked
    DestinationAbilities abilities;    // what the backup folder keeps, learnt once per run
};

// copy_keeping_times with both ends given relative to open folders. dst_absent: the caller
// knows nothing stands at dst (its folder was just made), so no look is taken there.
// src_looked: the status of src (without following a link) when the caller has just taken it;
// src_err: the errno of that look when it failed.
CopyOutcome copy_keeping_times_at(const CopyEnd& src, const CopyEnd& dst, FileGuard& guard,
                                  bool skip_unchanged, bool dst_absent, CopyCache* cache,
                                  const struct stat* src_looked = nullptr, int src_err = 0);

// Creates a folder with missing parents; an existing folder is fine. Throws BackupError.
void make_dirs(const std::string& path);

}  // namespace salvadex
