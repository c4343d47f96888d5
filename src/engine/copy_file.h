// Copying one item into a backup folder, keeping its times and permission bits.
#pragma once

#include <stdexcept>
#include <string>

#include "engine/file_guard.h"

namespace salvadex {

// A failure that ends a run; what() is the error text of the failure report
// ("{operating system message}: '{path}'").
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the error text for errno err on path.
BackupError os_error(int err, const std::string& path);

enum class CopyOutcome { copied, unchanged, special_skipped };

// Copies src to dst: content, modification time (ns), access time, permission bits.
// Written under a temporary name beside dst and renamed into place, so a failed copy never
// harms an existing good copy. A symbolic link is copied as a link. A FIFO, socket or device
// is never opened: special_skipped. With skip_unchanged, a dst of the same type, size, mtime
// and mode is left alone (unchanged). Holds the guard's lock for dst while writing.
// Throws BackupError on failure.
CopyOutcome copy_keeping_times(const std::string& src, const std::string& dst, FileGuard& guard,
                               bool skip_unchanged);

// Creates a folder with missing parents; an existing folder is fine. Throws BackupError.
void make_dirs(const std::string& path);

}  // namespace salvadex
