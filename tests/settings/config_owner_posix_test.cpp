// The owner lock across processes: a holder in another process refuses us and names itself; a
// holder killed with SIGKILL, which cleans nothing up, never blocks the next owner.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "settings/config_owner.h"
#include "settings/settings_test_posix.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

using Kind = ConfigOwner::Kind;

TEST(ConfigOwnerPosix, HolderInAnotherProcessRefusesUntilKilled) {
    for (const Kind kind : {Kind::window, Kind::tool}) {
        test::TempFolder dir;
        const auto config = dir / "backup_config.json";
        const pid_t holder = test::hold_config_in_child(config, kind);
        ASSERT_GT(holder, 0);
        {
            const ConfigOwner refused(config, Kind::tool);
            EXPECT_FALSE(refused.held());
            EXPECT_EQ(refused.holder().kind, kind);
            EXPECT_EQ(refused.holder().pid, holder);
        }
        ::kill(holder, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        ASSERT_TRUE(WIFSIGNALED(status));

        // The killed holder's text is still in the file; it does not count.
        EXPECT_EQ(parse_owner_text(test::read_bytes(ConfigOwner::owner_file(config))).pid, holder);
        const ConfigOwner next(config, Kind::window);
        EXPECT_TRUE(next.held());
        EXPECT_EQ(next.holder().kind, Kind::window);
        EXPECT_EQ(next.holder().pid, ::getpid());
    }
}

TEST(ConfigOwnerPosix, OwnerFileGoesNotThroughALink) {
    test::TempFolder dir;
    const auto config = dir / "backup_config.json";
    std::filesystem::create_symlink(dir / "elsewhere", ConfigOwner::owner_file(config));
    EXPECT_THROW(ConfigOwner(config, Kind::window), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere")) << "nothing made through the link";
}

}  // namespace
}  // namespace salvadex
