// Pre-order, depth-first walk of a folder tree on Windows, in the order the file system lists
// entries, through folder handles: each sub-folder is opened relative to its parent's handle and
// never through a reparse point (backup_tree_windows.h tells how).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "engine/tree_walk.h"
#include "engine/unique_handle_windows.h"

namespace salvadex {

// Walks the tree below the open folder top (opened with FILE_LIST_DIRECTORY | FILE_TRAVERSE;
// top_path is its path text, which the paths yielded start with, names below it joined with
// '\'). An entry with the reparse attribute (a symbolic link, a junction, any other reparse
// point) counts as a file of type symlink and is never entered; every other entry is a folder or
// a regular file. A sub-folder that cannot be opened or listed is not visited and goes to
// `unlisted`; it still stands in its parent's dirs. Errors are Win32 error codes.
// A deep tree with siblings at every level would hold one handle per level: past max_held
// handles (256 in the form tree_walk.h declares), sub-folders are opened from top by their
// relative path instead.
WalkResult walk_tree_at(HANDLE top, const std::string& top_path,
                        const std::function<void(const WalkedFolder&)>& visit, int max_held);

// walk_tree (tree_walk.h) takes the folder path names. The start folder itself may be a link or
// junction to a folder: it is the user's choice of folder; nothing below it is reached through one.

}  // namespace salvadex
