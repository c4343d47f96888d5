/*
 * Tests a name's shape, not its date: backup_20241399_996199 passes.
 */
#include "engine/backup_folder_name.h"

#include <cctype>

namespace salvadex {

bool is_backup_folder_name(const std::string& name) {
    // The length test comes first, so name[15] exists when read.
    if (name.size() != 22 || name.compare(0, 7, "backup_") != 0 || name[15] != '_') return false;
    for (size_t i = 7; i < name.size(); ++i)
        if (i != 15 && !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace salvadex
