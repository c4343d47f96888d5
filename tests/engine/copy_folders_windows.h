// A source folder and a backup folder side by side in a temporary folder, both open as handles,
// for the tests of single copies on Windows.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine/backup_tree_windows.h"
#include "engine/copy_file.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace salvadex::test {

class CopyFolders {
protected:
    void open_folders(const std::string& prefix) {
        base_ = make_temp_folder(prefix);
        src_path_ = base_ / "source";
        dst_path_ = base_ / "backup";
        std::filesystem::create_directories(src_path_);
        std::filesystem::create_directories(dst_path_);
        src_ = open_root_folder(path_to_utf8(src_path_));
        dst_ = open_root_folder(path_to_utf8(dst_path_));
    }
    void remove_folders() {
        src_.reset();
        dst_.reset();
        prev_.reset();
        make_removable(base_);
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    // Copies name from the source folder to the backup folder.
    CopyOutcome copy(const std::string& name, bool skip_unchanged = false, DestinationAbilities can = {}) {
        const std::string s = path_to_utf8(src_path_ / name), d = path_to_utf8(dst_path_ / name);
        CopyCache cache;
        cache.abilities = can;
        return copy_keeping_times_at({src_.get(), name.c_str(), s}, {dst_.get(), name.c_str(), d}, guard_,
                                     skip_unchanged, false, &cache);
    }

    // A third folder beside them, "previous", standing for the backup folder before this one.
    void open_previous_folder() {
        prev_path_ = base_ / "previous";
        std::filesystem::create_directories(prev_path_);
        prev_ = open_root_folder(path_to_utf8(prev_path_));
    }

    std::filesystem::path base_, src_path_, dst_path_, prev_path_;
    UniqueHandle src_, dst_, prev_;
    FileGuard guard_;
};

}  // namespace salvadex::test
