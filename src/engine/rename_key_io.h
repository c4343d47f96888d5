// What the rename keys read, in each platform's own calls (rename_key_posix.cpp,
// rename_key_windows.cpp); the keys themselves are made once, in rename_key.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/os_types.h"

namespace salvadex::key_io {

// The regular file `name` of the open folder dir, open for reading: never a link followed, never
// anything but a regular file opened, never a block on a FIFO. Invalid when it cannot be opened
// or is anything else. (UniqueFolder owns any descriptor or handle.)
UniqueFolder open_content(FolderRef dir, const std::string& name);

// Reads up to n bytes of what open_content opened, fewer only at its end: the count read, or -1.
long long read_full(const UniqueFolder& file, char* buf, std::size_t n);

// The text a link holds; nullopt when it cannot be read, and always on Windows, where a link is
// no content of its own.
std::optional<std::string> link_text(FolderRef dir, const std::string& name);

// The folder rel ("" for root itself, '/' between names) below root, never through a link.
// Invalid when it cannot be opened.
UniqueFolder open_folder_below(FolderRef root, std::string_view rel);

}  // namespace salvadex::key_io
