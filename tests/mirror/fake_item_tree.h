// The tree of paths behind the notifier tests' stand-in file systems: a path ending in the
// separator ("a/") is a folder, any other ("a/f") a file; a folder keeps its identity when it
// moves, as a real one keeps its inode or file index.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <string>

#include "engine/folder_id.h"

namespace salvadex::test {

class FakeItemTree {
public:
    FakeItemTree(char separator, std::uint64_t device) : separator_(separator), device_(device) {}

    void make(const std::string& path) {
        const bool folder = !path.empty() && path.back() == separator_;
        const std::string p = trimmed(path);
        items_[p] = Item{folder, id_for(p)};
    }
    void move(const std::string& from, const std::string& to) {
        std::map<std::string, Item> moved;
        for (auto it = items_.begin(); it != items_.end();) {
            if (within(it->first, from)) {
                moved[to + it->first.substr(from.size())] = it->second;
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
        items_.merge(moved);
    }
    void remove(const std::string& path) {
        std::erase_if(items_, [&](const auto& kv) { return within(kv.first, path); });
    }
    FolderId id_for(const std::string& path) {
        const auto [it, fresh] = ids_.try_emplace(path, FolderId{device_, ids_.size() + 100});
        return it->second;
    }

protected:
    struct Item {
        bool folder;
        FolderId id;
    };

    std::string trimmed(std::string path) const {
        while (path.size() > 1 && path.back() == separator_) path.pop_back();
        return path;
    }
    bool within(const std::string& path, const std::string& folder) const {
        return path == folder || path.starts_with(folder + separator_);
    }

    std::map<std::string, Item> items_;
    std::map<std::string, FolderId> ids_;

private:
    char separator_;
    std::uint64_t device_;
};

}  // namespace salvadex::test
