// Copies and folders named by whole path texts, for code that works on POSIX paths (the mirror,
// the benchmarks, tests): everything else goes through open folders (copy_file.h).
#pragma once

#include <string>

#include "engine/copy_file.h"

namespace salvadex {

// copy_keeping_times_at with both ends given as paths (relative to the current folder).
CopyOutcome copy_keeping_times(const std::string& src, const std::string& dst, FileGuard& guard,
                               bool skip_unchanged);

}  // namespace salvadex
