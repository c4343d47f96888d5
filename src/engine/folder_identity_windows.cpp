#include "engine/folder_identity_windows.h"

namespace salvadex {

std::optional<FolderId> id_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return id_of(info);
}

}  // namespace salvadex
