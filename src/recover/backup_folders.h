// The backup folders of a destination as recovery shows them: newest first, each with the time
// its name carries and whether it is the current one.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/os_types.h"
#include "recover/work_hooks.h"

namespace salvadex::recover {

struct BackupFolder {
    std::string name;      // "backup_YYYYMMDD_HHMMSS"
    bool current = false;  // the folder the live mirror and the incremental runs write into
};

// Failures recovery says to the user, in Italian.
class RecoverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The destination folder, open as the user named it. Throws RecoverError when it cannot be
// opened (an unplugged disk).
UniqueFolder open_destination(const std::string& destination);

// The real folders of the open destination named as this program names them, newest first (the
// names sort as their times). current: setup.current_backup_folder's last name. Throws
// RecoverError when the destination cannot be listed.
std::vector<BackupFolder> list_backup_folders(FolderRef dest, const RecoverSetup& setup);
// The same, opening the destination itself.
std::vector<BackupFolder> list_backup_folders(const RecoverSetup& setup);

// The time of a backup folder's name, local time as written: "18/12/2026 01:14:05".
std::string display_time(std::string_view folder_name);
// The same as a file name may carry it: "2026-12-18 01.14.05".
std::string file_name_time(std::string_view folder_name);

// The index of the folder called name in folders; nullopt when there is none.
std::optional<size_t> find_folder(const std::vector<BackupFolder>& folders, std::string_view name);

}  // namespace salvadex::recover
