// What a tree walk yields, the same on every platform.
#pragma once

#include <string>
#include <vector>

namespace salvadex {

enum class EntryType : unsigned char { folder, regular, symlink, special };

struct WalkEntry {
    std::string name;
    EntryType type;  // folder only for sub-folders; files are regular, symlink or special
};

struct WalkedFolder {
    std::string path;                // the start folder's text unchanged; below it parent + separator + name
    std::vector<std::string> dirs;   // sub-folder names, listing order
    std::vector<WalkEntry> files;    // every other entry, listing order
};

struct WalkResult {
    bool root_listed = true;             // false when the start folder itself could not be listed
    int root_error = 0;                  // the system's error number (errno, or the Win32 error code)
    std::vector<std::string> unlisted;   // full paths of sub-folders whose listing failed
};

}  // namespace salvadex
