// Files and trees as tests make and compare them through std::filesystem: whole file contents,
// and what an exact copy must keep of every item below a folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>

#include "settings/path_text.h"

namespace salvadex::test {

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes bytes as the whole file, making its folders; a failure fails the test.
inline void write_all(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << path_to_utf8(p);
}

// What a copy must keep of an item: kind, content, modification time, whether it is writable.
struct TreeItem {
    bool folder = false;
    std::string content;
    std::filesystem::file_time_type mtime{};
    bool read_only = false;
    bool operator==(const TreeItem& o) const = default;
};

inline void PrintTo(const TreeItem& i, std::ostream* os) {
    *os << (i.folder ? "folder" : "file") << " mtime=" << i.mtime.time_since_epoch().count()
        << (i.read_only ? " read-only" : "") << " size=" << i.content.size();
}

// Every item below root by relative path ('/' between names).
inline std::map<std::string, TreeItem> snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, TreeItem> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        TreeItem item;
        item.folder = e.is_directory();
        if (!item.folder) {
            item.content = read_all(e.path());
            item.mtime = e.last_write_time();
            item.read_only = (e.status().permissions() & fs::perms::owner_write) == fs::perms::none;
        }
        out[path_to_utf8(e.path().lexically_relative(root).generic_u8string())] = item;
    }
    return out;
}

}  // namespace salvadex::test
