// The folders and stores the configuration tests start from, shared by the tests every platform
// runs and those only POSIX systems can set up.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/config_store.h"
#include "settings/settings_test_support.h"

namespace salvadex::test {

// An executable folder, a home folder and a plain file, all open to others: some checks run
// as "nobody".
class ConfigPathFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::permissions(root.path(), std::filesystem::perms::all);
        std::filesystem::create_directories(exe);
        std::filesystem::create_directories(home);
        std::filesystem::permissions(home, std::filesystem::perms::all);
        write_bytes(a_file, "x");
    }

    bool folder_is_empty(const std::filesystem::path& folder) { return std::filesystem::is_empty(folder); }

    TempFolder root;
    std::filesystem::path exe = root / "exe";
    std::filesystem::path home = root / "home";
    std::filesystem::path a_file = root / "plain_file";
};

// A loaded store over a file in a folder of its own.
class LoadedStore : public ::testing::Test {
protected:
    void SetUp() override { store.load_config(); }

    TempFolder dir;
    std::filesystem::path file = dir / "backup_config.json";
    ConfigStore store{file};
};

// A folder for a configuration file and its kept-aside copy.
class ConfigFolder : public ::testing::Test {
protected:
    TempFolder dir;
    std::filesystem::path file = dir / "backup_config.json";
    std::filesystem::path corrupt = dir / "backup_config.json.corrupt";
};

}  // namespace salvadex::test
