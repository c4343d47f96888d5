// Removing every backup folder of a destination at once, for the complete reset.
#pragma once

#include <functional>
#include <string>

namespace salvadex {

// Removes, with all their contents, the folders directly in `destination` that bear a backup
// folder's name (is_backup_folder_name); any other "backup_..." folder is the user's and stays.
// Each is moved into the records' removal folder first (backup_records.h), its records with it;
// once no backup folder is left, the records folder goes whole.
// Nothing is reached through a link: a link so named stays as it is, and so does what it points
// at. A folder that is the source folder, holds it or lies inside it (device and inode,
// however it is mounted) stays, with a log line; so does everything else in the destination.
// `source` may be empty or name nothing. Throws BackupError at the first failure (the listing of
// the destination included), leaving what it had not removed yet.
void remove_backup_folders(const std::string& destination, const std::string& source,
                           const std::function<void(const std::string&)>& log);

}  // namespace salvadex
