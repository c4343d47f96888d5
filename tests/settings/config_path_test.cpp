/*
 * Checks where the configuration file goes: beside the executable when a trial write in that
 * folder works, otherwise in a Salvadex folder under APPDATA, which is made on the way. APPDATA
 * points into the test's own folder, so the user's real one is not touched.
 */
#include <gtest/gtest.h>

#include "settings/config_fixtures.h"
#include "settings/config_store.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::TempFolder;

class ConfigPath : public test::ConfigPathFolders {};

TEST_F(ConfigPath, WritableExeFolderHoldsTheFileAndTheTestLeavesNothing) {
    EnvOverride appdata("APPDATA", (root / "appdata").string());
    EXPECT_EQ(get_config_path(exe), exe / "backup_config.json");
    EXPECT_TRUE(folder_is_empty(exe));  // no .writetest.tmp, no config yet
    // The fall-back folder must not be made when it is not needed.
    EXPECT_FALSE(fs::exists(root / "appdata"));
}

TEST_F(ConfigPath, WriteTest) {
    EXPECT_TRUE(_is_dir_writable(exe));
    EXPECT_TRUE(folder_is_empty(exe));
    EXPECT_FALSE(_is_dir_writable(root / "missing"));
    EXPECT_FALSE(_is_dir_writable(a_file));
}

// An empty path and a folder that does not exist are treated alike.
TEST_F(ConfigPath, UnknownOrMissingExeFolderGoesToTheUserFolder) {
    EnvOverride appdata("APPDATA", (root / "appdata").string());
    const fs::path expected = root / "appdata" / "Salvadex" / "backup_config.json";
    EXPECT_EQ(get_config_path(fs::path()), expected);
    EXPECT_EQ(get_config_path(root / "no_such_folder"), expected);
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
}

}  // namespace
}  // namespace salvadex
