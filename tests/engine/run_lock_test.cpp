// The run lock between processes: a second holder of the same file is refused until the first
// lets go, whichever platform's locking serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "engine/backup_error.h"
#include "engine/run_lock.h"
#include "support/test_platform.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;

TEST(RunLock, OneHolderAtATimeAndTheFileStays) {
    const fs::path folder = test::make_temp_folder("salvadex-run-lock");
    const std::string path = (folder / "salvadex_config.json.lock").string();
    {
        std::optional<RunLock> first(std::in_place, path);
        EXPECT_TRUE(first->held());
        {
            const RunLock second(path);  // another open of the same file, as another process makes
            EXPECT_FALSE(second.held());
        }
        EXPECT_TRUE(first->held()) << "a refused holder must not take the lock away";
        first.reset();
        const RunLock third(path);
        EXPECT_TRUE(third.held()) << "the lock goes with its holder";
    }
    EXPECT_TRUE(fs::exists(path)) << "the lock file is never deleted";
    fs::remove_all(folder);
}

TEST(RunLock, AFileThatCannotBeMadeIsAnError) {
    const fs::path folder = test::make_temp_folder("salvadex-run-lock");
    EXPECT_THROW(RunLock((folder / "missing" / "x.lock").string()), BackupError);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace salvadex
