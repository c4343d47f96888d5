// The comparison of a scanned source with its scanned backup folder, folder by folder: what the
// incremental pass has to copy, whether anything sends it to the full pass, and which items may
// be the two ends of a rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/change_scan.h"
#include "engine/destination_abilities.h"

namespace salvadex {

struct TreeDifferences {
    // Source files to copy, in walk order: modified after the last backup, or whose copy differs
    // in kind, size, modification time or (where the backup keeps them) permission bits.
    std::vector<uint32_t> changed;
    // Something only the full pass handles: a new file or folder (made after the last backup), a
    // file or folder whose copy is missing, a backup item the source no longer has.
    bool needs_full_pass = false;
    // Folders (relative paths, "" for the root) whose copies differ only in permission bits or
    // times: an item made and removed again, or a FIFO, changes a folder's time and nothing else.
    std::vector<std::string> folders_to_match;

    // The two ends of possible renames: source files without a copy at their place (a folder or
    // nothing there), and backup files that the source no longer has at theirs. Nothing below a
    // source folder that could not be listed counts.
    std::vector<uint32_t> targets;  // source nodes, walk order
    std::vector<uint32_t> origins;  // backup nodes, walk order
    // Folders below the roots that only one side has (relative paths; a folder the source could
    // not list still stands by name).
    std::vector<std::string> folders_only_in_source;
    std::vector<std::string> folders_only_in_backup;
    // Source folders that could not be listed while their copies stand (source nodes): nothing
    // in them could be compared.
    std::vector<uint32_t> unlisted;
};

// `last_ns`: the last backup time; absent, everything counts as changed and new. A source file
// whose status could not be read counts as changed (the copy then says why it failed), and so does
// one flagged kSeenChanged, whatever its size and time say.
TreeDifferences compare_trees(const ScannedTree& source, const ScannedTree& backup, std::optional<int64_t> last_ns,
                              const DestinationAbilities& can);

}  // namespace salvadex
