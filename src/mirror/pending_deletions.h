// Folder deletions that wait: the event path of each deleted folder with the time its deletion
// was reported (seconds since the epoch), in the order they were entered. Shared by the watcher
// thread, the delay timers and the UI thread; every call takes the lock for the map operation
// alone.
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace salvadex {

class PendingDeletions {
public:
    // Enters path, or gives an entry already there the new time in its old place.
    void record(const std::string& path, double when);
    bool contains(const std::string& path) const;
    // Removing an entry that is not there is no error: false.
    bool remove(const std::string& path);
    // The paths, in the order they were entered.
    std::vector<std::string> paths() const;
    std::vector<std::pair<std::string, double>> entries() const;
    size_t size() const;

private:
    using Order = std::list<std::pair<std::string, double>>;
    mutable std::mutex m_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace salvadex
