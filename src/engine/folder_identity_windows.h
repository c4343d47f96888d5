// Folder identities on Windows: the volume's serial number and the 64-bit file index, read from
// an open handle (a 16-bit ino_t, all mingw's C library offers, would take different folders for
// one).
#pragma once

#include <windows.h>

#include <optional>

#include "engine/folder_identity.h"

namespace salvadex {

inline FolderId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// The identity of what the handle holds open (any access suffices); nullopt, with the Win32
// error in GetLastError, when the system cannot tell it.
std::optional<FolderId> id_of_handle(HANDLE handle);

}  // namespace salvadex
