// A run never writes onto another disk in the destination's place. Once a run has gone into a
// destination folder, that folder must be there and be the same folder (the file system's
// identity of it) for every later run: a USB disk unplugged leaves its mount point, or nothing,
// at the destination's path, and a run that made the path anew would fill the system disk.
#pragma once

#include <optional>
#include <string>

#include "settings/config_store.h"

namespace salvadex {

// What is wrong with the destination for this run, as a sentence for the failure report; nullopt
// when the run may go on. A destination no run has gone into yet (none recorded for its text)
// may be missing: the run makes it. current_folder: the current backup folder as the controller
// holds it (a record from before identities were kept names the destination through it).
std::optional<std::string> destination_problem(const ConfigStore& config,
                                               const std::optional<std::string>& current_folder,
                                               const std::string& destination);

}  // namespace salvadex
