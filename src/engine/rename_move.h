// Moving an item to a new place inside a backup folder.
#pragma once

#include <string>

namespace salvadex {

enum class MoveOutcome { moved, target_exists };

// Moves `from` to `to`. When `to` is a folder (a real one, never a link, so nothing is moved out
// of the backup folder) the item goes inside it under its own last name. An existing file at
// `to` itself is replaced, except with `no_replace`. When the place finally aimed at is taken
// (inside the folder, or at `to` with `no_replace`), nothing is moved: target_exists.
// Throws BackupError for every other failure.
MoveOutcome move_item(const std::string& from, const std::string& to, bool no_replace);

// The folder part of a path ("" when it has none).
std::string parent_of(const std::string& path);

}  // namespace salvadex
