// The marker file that asks the clean-up at the next start to delete a file which could be
// neither deleted nor renamed: "{name}.TO_DELETE" beside it, naming it by its full path.
#pragma once

#include <string>

#include "engine/os_types.h"

namespace salvadex {

// Writes the marker of entry `name` of the open folder dir, whose full path text is full_path:
// under a temporary name first, then renamed over any marker already there (a link at the
// marker's name is replaced, never followed); its text is deletion_marker_text's
// (engine/deletion_marker_text.h). 0, or the system's error number when it cannot be written.
int write_deletion_marker(FolderRef dir, const std::string& name, const std::string& full_path);

// After a new copy of entry `name` went into target_dir: a deletion marker left beside an older
// copy that could not be deleted then must not outlive its reason, or the start-up clean-up
// would delete the fresh copy. A file of the marker's name in the source folder source_dir is
// no marker but a copy, and stays.
void drop_stale_deletion_marker(FolderRef source_dir, FolderRef target_dir, const std::string& name);

}  // namespace salvadex
