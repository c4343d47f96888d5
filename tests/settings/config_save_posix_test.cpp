// Saves that fail for POSIX causes (errno), and the permission bits and symbolic links a save keeps.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "settings/config_store.h"
#include "settings/settings_test_posix.h"
#include "settings/config_fixtures.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::failure_line;
using test::LogLines;
using test::read_bytes;
using test::TempFolder;

class ConfigSavePosix : public test::LoadedStore {};

// A save that really fails leaves exactly one log line naming the file and the system's own
// words for the cause; a save that works leaves none.
TEST_F(ConfigSavePosix, FailedSaveLogsOneLineWithTheCause) {
    struct Case {
        const char* name;
        // Makes saves in the folder fail; returns the errno they fail with.
        std::function<int(const fs::path& folder, const fs::path& file, std::optional<test::UnwritableFolder>&)>
            break_saves;
    };
    const Case cases[] = {
        {"folder gone",
         [](auto& folder, auto&, auto&) {
             fs::remove_all(folder);
             return ENOENT;
         }},
        {"a folder in place of the file",
         [](auto&, auto& f, auto&) {
             fs::remove(f);
             fs::create_directories(f / "inside");
             return EISDIR;
         }},
        {"folder not writable",
         [](auto& folder, auto&, auto& guard) {
             guard.emplace(folder);
             return guard->needs_dropped_root() ? EACCES : EPERM;
         }},
    };
    for (const Case& c : cases) {
        TempFolder row;
        const fs::path row_file = row / "backup_config.json";
        std::optional<test::UnwritableFolder> unwritable;
        const auto save_and_log = [&]() -> std::string {
            ConfigStore store(row_file);
            LogLines log;
            log.attach(store);
            store.load_config();
            if (!store.save_config()) return "a working save failed";
            if (!log.taken().empty()) return "a working save logged";
            const int expected_errno = c.break_saves(row.path(), row_file, unwritable);
            if (unwritable && !unwritable->ok()) return "could not make the folder unwritable";
            const auto save_as_user = [&]() -> std::string {
                if (store.save_config()) return "the save did not fail";
                const std::vector<std::string> lines = log.taken();
                const std::string expected = failure_line(row_file, std::strerror(expected_errno));
                if (lines != std::vector<std::string>{expected}) {
                    std::string got;
                    for (const std::string& line : lines) got += "\n  " + line;
                    return "expected one line: " + expected + "\ngot:" + got;
                }
                return "";
            };
            return unwritable ? test::run_check(*unwritable, save_as_user) : save_as_user();
        };
        EXPECT_EQ(save_and_log(), "") << c.name;
    }
}

TEST_F(ConfigSavePosix, KeepsPermissionsAndLinks) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(store.save_config());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A configuration file kept elsewhere and linked in stays linked.
    TempFolder elsewhere;
    const fs::path real = elsewhere / "real.json";
    fs::rename(file, real);
    fs::create_symlink(real, file);
    store.set("destination_folder", "/backups");
    ASSERT_TRUE(store.save_config());
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_bytes(real), to_write_form(store.snapshot()));
}

}  // namespace
}  // namespace salvadex
