// Keeps a run's pass and a mirror operation from writing the same backup file at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "engine/folder_identity.h"
#include "engine/os_types.h"

namespace salvadex {

// Striped locks keyed by the file's entry: the identity of the folder that holds it plus its
// name. Two writers of one file meet on the same mutex whichever path text led each of them
// there (the current backup folder spelt through a link, with a trailing separator, or reached
// from a different open folder); the stripes keep it cheap and bounded.
class FileGuard {
public:
    std::unique_lock<std::mutex> lock(FolderId folder, std::string_view name) {
        size_t h = std::hash<std::string_view>{}(name);
        h ^= std::hash<std::uint64_t>{}(folder.ino) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::uint64_t>{}(folder.dev) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return std::unique_lock(stripes_[h % stripes_.size()]);
    }

    // The entry `name` of the open folder dir. A name that holds a separator has its folder part
    // looked up first (POSIX: so does any name with AT_FDCWD). On Windows, where names are
    // compared without regard to letter case, two spellings of one name meet on one lock too.
    // A folder whose identity cannot be told still gets a lock, by name alone.
    std::unique_lock<std::mutex> lock_entry(FolderRef dir, std::string_view name);

private:
    std::array<std::mutex, 64> stripes_;
};

}  // namespace salvadex
