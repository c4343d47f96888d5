// Keeps a run's pass and a mirror operation from writing the same backup file at once.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>

namespace salvadex {

// Striped locks keyed by the target path: cheap, bounded, and two writers of one path
// always meet on the same mutex.
class FileGuard {
public:
    std::unique_lock<std::mutex> lock(const std::string& target_path) {
        return std::unique_lock(stripes_[std::hash<std::string>{}(target_path) % stripes_.size()]);
    }

private:
    std::array<std::mutex, 64> stripes_;
};

}  // namespace salvadex
