// Where a change in the source lands in the backup: the event path's place below the source
// folder, carried over below the current backup folder (or the destination folder when no backup
// folder is current). Only ever strictly inside that base folder.
#pragma once

#include <optional>
#include <string>

namespace salvadex {

struct MirrorTarget {
    std::string base;  // the folder the change lands in
    std::string rel;   // the item's relative path below it, never empty, never leaving it
};

// The relative path of event_path below source_folder: both made absolute and normalised
// ("." and ".." resolved by their text), the leading components matched exactly (letter case
// counts here; Windows matches them without regard to case), the rest taken from the event path
// as it is. nullopt for the source folder itself and for anything not below it.
std::optional<std::string> relative_below(const std::string& source_folder, const std::string& event_path);

// True when path is folder itself or lies below it, by the same comparison.
bool at_or_below(const std::string& folder, const std::string& path);

// The mirror target of event_path; nullopt when it has none.
std::optional<MirrorTarget> mirror_target(const std::string& source_folder, const std::string& base,
                                          const std::string& event_path);

}  // namespace salvadex
