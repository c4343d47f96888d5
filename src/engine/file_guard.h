// Keeps a run's pass and a mirror operation from writing the same backup file at once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace salvadex {

// Striped locks keyed by the file's entry: the device and inode of the folder that holds it plus
// its name. Two writers of one file meet on the same mutex whichever path text led each of them
// there (the current backup folder spelt through a link, with a trailing separator, or reached
// from a different open folder); the stripes keep it cheap and bounded.
class FileGuard {
public:
    std::unique_lock<std::mutex> lock(dev_t dev, ino_t ino, std::string_view name) {
        size_t h = std::hash<std::string_view>{}(name);
        h ^= std::hash<unsigned long long>{}(static_cast<unsigned long long>(ino)) + 0x9e3779b97f4a7c15ULL + (h << 6) +
             (h >> 2);
        h ^= std::hash<unsigned long long>{}(static_cast<unsigned long long>(dev)) + 0x9e3779b97f4a7c15ULL + (h << 6) +
             (h >> 2);
        return std::unique_lock(stripes_[h % stripes_.size()]);
    }

    // The entry `name` of the open folder dir. With AT_FDCWD, or a name that holds a '/', the
    // folder part of the name is looked up first.
    std::unique_lock<std::mutex> lock_entry(int dir, std::string_view name) {
        struct stat st {};
        const size_t slash = name.rfind('/');
        bool known;
        if (slash != std::string_view::npos) {
            const std::string folder = slash == 0 ? std::string("/") : std::string(name.substr(0, slash));
            known = ::fstatat(dir, folder.c_str(), &st, 0) == 0;
            name.remove_prefix(slash + 1);
        } else if (dir == AT_FDCWD) {
            known = ::stat(".", &st) == 0;
        } else {
            known = ::fstat(dir, &st) == 0;
        }
        // A folder that cannot be looked at still gets a lock, by name alone.
        return known ? lock(st.st_dev, st.st_ino, name) : lock(0, 0, name);
    }

private:
    std::array<std::mutex, 64> stripes_;
};

}  // namespace salvadex
