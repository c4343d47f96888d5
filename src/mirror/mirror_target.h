// Where a change in the source lands in the backup: the event path's place below the source
// folder, carried over below the current backup folder. Only ever strictly inside that base
// folder.
#pragma once

#include <optional>
#include <string>

namespace salvadex {

struct MirrorTarget {
    std::string base;  // the folder the change lands in
    std::string rel;   // the item's relative path below it, never empty, never leaving it
};

// The relative path of event_path below source_folder: both made absolute and normalised
// ("." and ".." resolved by their text), the leading components matched by same_path_component,
// the rest taken from the event path as it is. nullopt for the source folder itself and for
// anything not below it (another drive included).
std::optional<std::string> relative_below(const std::string& source_folder, const std::string& event_path);

// True when path is folder itself or lies below it, by the same comparison.
bool at_or_below(const std::string& folder, const std::string& path);

// Whether two components of a path's leading part name the same folder: byte for byte on POSIX,
// without regard to letter case on Windows, as its file systems compare names (drive letters
// included). mirror_target_posix.cpp, mirror_target_windows.cpp.
bool same_path_component(const std::string& a, const std::string& b);

// The mirror target of event_path; nullopt when it has none.
std::optional<MirrorTarget> mirror_target(const std::string& source_folder, const std::string& base,
                                          const std::string& event_path);

}  // namespace salvadex
