/*
 * Opens the destination by name once, then measures its disk through that open folder.
 */
#include "engine/disk_space.h"

#include "engine/folder_identity.h"

namespace salvadex {

std::optional<DiskSpace> destination_disk_space(const std::string& destination) {
    const UniqueFolder folder = open_named_folder(destination);
    if (!folder) return std::nullopt;
    return disk_space_of(folder.get());
}

}  // namespace salvadex
