// Pre-order, depth-first walk of a folder tree in the order the file system lists entries.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/os_types.h"
#include "engine/walk_types.h"

namespace salvadex {

// Symbolic links are never entered and count as files (they are copied as links).
// A folder whose listing fails is not visited; it still stands in its parent's dirs.
WalkResult walk_tree(const std::string& top, const std::function<void(const WalkedFolder&)>& visit);
// The same from an open start folder (top is its path text, which the paths yielded start with).
// Nothing below it is reached through a link.
WalkResult walk_tree_at(FolderRef top_folder, const std::string& top, const std::function<void(const WalkedFolder&)>& visit);

// Joins with the platform's separator (kPathSeparator).
std::string join_path(const std::string& a, const std::string& b);
// The path text of rel ('/'-separated, relative to folder) with the platform's separator;
// folder itself for an empty rel.
std::string path_below(const std::string& folder, std::string_view rel);
// The last component of a path.
std::string base_name(const std::string& path);
// The folder part of a path ("" when it has none).
std::string parent_of(const std::string& path);

}  // namespace salvadex
