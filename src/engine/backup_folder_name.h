// The name test for the folders this program makes in a destination.
#pragma once

#include <string>

namespace salvadex {

// "backup_" + YYYYMMDD + "_" + HHMMSS, digits only: the names this program gives its backup
// folders. A user's own "backup_foto" or "backup_2024" is none of them.
bool is_backup_folder_name(const std::string& name);

}  // namespace salvadex
