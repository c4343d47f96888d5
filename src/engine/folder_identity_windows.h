// Folder identities on Windows: the volume's serial number and the 64-bit file index, read from
// an open handle (a 16-bit ino_t, all mingw's C library offers, would take different folders for
// one).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "engine/folder_identity.h"
#include "engine/unique_handle_windows.h"

namespace salvadex {

inline FolderId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// The identity of what the handle holds open (any access suffices); nullopt, with the Win32
// error in GetLastError, when the system cannot tell it.
std::optional<FolderId> id_of_handle(HANDLE handle);

// Opens the folder as the user named it (links followed: the name is the user's choice), at any
// length and on a share too. Invalid, with the Win32 error in GetLastError, when it cannot be
// opened or is no folder (ERROR_DIRECTORY).
UniqueHandle open_named_folder(const std::string& path);

// A folder opened as the user named it, with its identity and lineage.
struct NamedFolder {
    UniqueHandle handle;
    FolderId id;
    Lineage lineage;
};
// Throws BackupError naming path when it cannot be opened.
NamedFolder open_with_lineage(const std::string& path);

// The lineage of the open folder: its own identity, then that of each folder above it on the
// path the system reports for it (its final path, links resolved), up to the volume's root or
// the share. A volume mounted in a folder is reported below that folder, so it lies inside it.
// Throws BackupError (path_text names the folder in the message).
Lineage lineage_of(HANDLE folder, const std::string& path_text);

// Throws BackupError("la cartella di destinazione coincide con la cartella sorgente o si trova
// al suo interno") when the destination is the source or lies inside it. A destination that does
// not exist yet is judged by its nearest existing folder, where it would be made.
void refuse_destination_in_source(const std::string& destination, const Lineage& source);

}  // namespace salvadex
