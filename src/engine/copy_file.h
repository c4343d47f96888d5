// Copying one item into a backup folder, keeping its times and what else the platform keeps of
// it (permission bits on POSIX, attributes on Windows).
#pragma once

#include <cstdint>
#include <string>

#include "engine/backup_error.h"
#include "engine/copy_outcome.h"
#include "engine/destination_abilities.h"
#include "engine/file_guard.h"
#include "engine/os_types.h"

namespace salvadex {

class SeenListing;  // backup_records.h

// The error text for the system's error number err on path ("{message}: '{path}'"): an errno
// on POSIX, a Win32 error code on Windows.
BackupError os_error(int err, const std::string& path);

// Creates the folder named by the path text (as the user gave it: the destination, a new backup
// folder in it) with its missing parents; an existing folder is fine. Throws BackupError.
void make_dirs(const std::string& path);

// One end of a copy: an open folder, the entry's name in it, plus the entry's full path, which
// error texts use. Passes that copy many files of one folder open the folder once and spare every
// file a path lookup. On POSIX dir may be AT_FDCWD and the name a path.
struct CopyEnd {
    FolderRef dir;
    const char* name;
    const std::string& path;
};

// What a pass learns on its first files and need not ask again for every later one.
struct CopyCache {
    bool reflink_unsupported = false;  // POSIX: FICLONE was refused by the target's file system
    bool euid_known = false;           // POSIX: the effective user, once asked
    std::uint32_t euid = 0;
    DestinationAbilities abilities;    // what the backup folder keeps, learnt once per run
    // The previous backup folder's folder that matches dst's, when files are shared from it
    // (abilities.share says how); kNoFolder: every file comes from the source.
    FolderRef previous = kNoFolder;
    // The first share that was refused (the system's error, and the file), for one log line per
    // run; the file is then copied from the source.
    int share_error = 0;
    std::string share_error_path;
    // What the last completed runs saw of the source files behind the copies of dst's backup
    // folder and of the previous one (null: nothing known), and where dst's folder stands
    // (path_hash). A copy whose source file has changed since (another identity or status change
    // time), though its size and time were put back, is neither left alone nor shared.
    const SeenListing* seen_here = nullptr;
    const SeenListing* seen_previous = nullptr;
    std::uint64_t folder_hash = 0;
    // Set by each copy of a regular file that leaves dst holding it: its key and the stamp of the
    // source file it holds (last_stamp 0: not known).
    std::uint64_t last_key = 0;
    std::uint64_t last_stamp = 0;
    // Never replaces what stands at dst: a name taken meanwhile fails the copy, on the backup's
    // side, with already_exists_error (a recovery writing beside the user's own files).
    bool keep_existing = false;
};

// Whether `seen` says that the copy with this key was made from another state of the source file
// than the one whose stamp is given.
bool seen_otherwise(const SeenListing* seen, std::uint64_t key, std::uint64_t stamp);

// Copies src to dst: content, modification and access times, the kept bits. Written under a
// temporary name beside dst and renamed into place, so a failed copy never harms an existing good
// copy and leaves no temporary file. A FIFO, socket, device or folder is never opened:
// special_skipped. A link is copied as a link, never followed: a symbolic link on POSIX; on Windows
// a symbolic link or junction (a reparse point naming something elsewhere), as its own tag and data
// on an entry of its kind. Other reparse points on Windows (placeholders of a cloud or
// deduplication filter) are passed over, special_skipped. With skip_unchanged, a dst of the same
// type, size, time (within the destination's time step) and kept bits is left alone: unchanged.
// Holds the guard's lock for dst's entry while writing. dst_absent: the caller knows nothing stands
// at dst (its folder was just made), so no look is taken there. src_looked: the status of src
// (without following a link) when the caller has just taken it; src_err: the system's error of that
// look when it failed. With cache->previous set, a regular file whose previous copy passes the
// same check against the source is shared from it (cache->abilities.share) instead of read
// from the source: still a new entry at dst, the previous copy itself never touched; counted
// as copied. Throws BackupError (os_error) naming the side that failed.
CopyOutcome copy_keeping_times_at(const CopyEnd& src, const CopyEnd& dst, FileGuard& guard,
                                  bool skip_unchanged, bool dst_absent, CopyCache* cache,
                                  const ItemStatus* src_looked = nullptr, int src_err = 0);

// Puts at dst the previous backup folder's copy prev, taken as an unchanged file is: shared where
// the destination can (can.share), else copied from it; the previous copy itself is never touched.
// For a source item that could not be read, whose last copy the new folder keeps. Throws
// BackupError.
CopyOutcome copy_previous_copy(const CopyEnd& prev, const CopyEnd& dst, FileGuard& guard,
                               const DestinationAbilities& can);

}  // namespace salvadex
