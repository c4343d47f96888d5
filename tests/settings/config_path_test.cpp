#include <gtest/gtest.h>

#include "settings/config_store.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::TempFolder;

class ConfigPath : public ::testing::Test {
protected:
    void SetUp() override {
        // Open to others: some checks run as "nobody".
        fs::permissions(root.path(), fs::perms::all);
        fs::create_directories(exe);
        fs::create_directories(home);
        fs::permissions(home, fs::perms::all);
        test::write_bytes(a_file, "x");
    }

    bool folder_is_empty(const fs::path& folder) { return fs::is_empty(folder); }

    TempFolder root;
    fs::path exe = root / "exe";
    fs::path home = root / "home";
    fs::path a_file = root / "plain_file";
};

TEST_F(ConfigPath, WritableExeFolderHoldsTheFileAndTheTestLeavesNothing) {
    EnvOverride appdata("APPDATA", (root / "appdata").string());
    EXPECT_EQ(get_config_path(exe), exe / "backup_config.json");
    EXPECT_TRUE(folder_is_empty(exe));  // no .writetest.tmp, no config yet
    EXPECT_FALSE(fs::exists(root / "appdata"));
}

TEST_F(ConfigPath, WriteTest) {
    EXPECT_TRUE(_is_dir_writable(exe));
    EXPECT_TRUE(folder_is_empty(exe));
    EXPECT_FALSE(_is_dir_writable(root / "missing"));
    EXPECT_FALSE(_is_dir_writable(a_file));
}

TEST_F(ConfigPath, UnknownOrMissingExeFolderGoesToTheUserFolder) {
    EnvOverride appdata("APPDATA", (root / "appdata").string());
    const fs::path expected = root / "appdata" / "Salvadex" / "backup_config.json";
    EXPECT_EQ(get_config_path(fs::path()), expected);
    EXPECT_EQ(get_config_path(root / "no_such_folder"), expected);
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
}

}  // namespace
}  // namespace salvadex
