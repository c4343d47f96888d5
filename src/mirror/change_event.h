// One change in the watched source tree, as the change notifier reports it.
#pragma once

#include <string>

namespace salvadex {

struct ChangeEvent {
    enum class Kind { modified, created, moved, deleted };

    Kind kind = Kind::modified;
    bool is_folder = false;
    std::string path;       // full path; begins with the watched folder's path as it was given
    std::string dest_path;  // moved: where the item went

    bool operator==(const ChangeEvent&) const = default;
};

}  // namespace salvadex
