// salvadex-backup on a configuration another program has: it refuses with exit 2 and one line
// naming the holder, touches nothing, and runs as soon as the holder is gone, however it went.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "e2e/tool_runner.h"
#include "settings/config_owner.h"
#include "settings/config_store.h"
#include "settings/settings_test_posix.h"

namespace salvadex::e2e {
namespace {

using Kind = ConfigOwner::Kind;

// A ConfigOwner holds the configuration while the real tool is run as a separate program against
// it. The fixture writes a usable source and record, so a refusal can come only from the holder,
// and the same set-up must succeed once the holder is gone. One test lets go in the normal way by
// destroying the owner, the other by killing the process that has it.
struct OwnedSandbox : ::testing::Test {
    void SetUp() override {
        fs::create_directories(source);
        std::ofstream(source / "a.txt") << "a";
        Json record = default_record();
        record["source_folder"] = source.string();
        record["destination_folder"] = dest.string();
        tool.write_config(record);
    }
    // SetUp never creates the destination, so anything inside it was put there by a run.
    bool backup_made() const {
        std::error_code ec;
        return fs::exists(dest, ec) && !fs::is_empty(dest, ec);
    }

    // Must stay the first member: the tool and both paths are built from it, and it is destroyed
    // after them.
    TempFolder tmp{"salvadex-e2e-owner"};
    ToolInstall tool{tmp.path()};
    fs::path source = tmp.path() / "source";
    fs::path dest = tmp.path() / "dest";
};

TEST_F(OwnedSandbox, RefusedWithOneLineWhileHeldThenRunsOnceLetGo) {
    const std::string file = tool.config_file().string();
    struct Case {
        Kind holder;
        std::string line;
    };
    const Case cases[] = {
        {Kind::window, "Errore: Salvadex è aperto su questa configurazione (" + file + ") e farà il backup da sé.\n"},
        {Kind::tool, "Errore: un backup di salvadex-backup è già in corso su questa configurazione (" + file + ").\n"},
    };
    const std::string before = tool.config_bytes();
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so its end frees the configuration for the next kind of
        // holder and for the final run.
        auto holder = std::make_unique<ConfigOwner>(tool.config_file(), c.holder);
        ASSERT_TRUE(holder->held());
        for (const char* mode : {"", "--incrementale"}) {
            // The empty mode becomes an empty argument list; passed on as "", it would be an
            // argument itself.
            const RunResult r = tool.run(*mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
            EXPECT_EQ(r.exit_code, 2) << mode;
            // Compared whole, so any extra line on standard error fails too.
            EXPECT_EQ(r.err, c.line);
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        EXPECT_EQ(tool.config_bytes(), before) << "a refused run writes nothing";
        EXPECT_FALSE(backup_made());
    }

    const RunResult r = tool.run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(backup_made());
    EXPECT_NE(tool.read_config()["current_backup_folder"], nullptr);
}

TEST_F(OwnedSandbox, HolderKilledWithSigkillNeverBlocks) {
    // A separate process is needed, since SIGKILL lets no destructor run and would end the test
    // program itself.
    const pid_t pid = test::hold_config_in_child(tool.config_file(), Kind::window);
    ASSERT_GT(pid, 0);

    // Shows that the child really holds the configuration; without it the later success would
    // prove nothing.
    EXPECT_EQ(tool.run({}).exit_code, 2);
    ::kill(pid, SIGKILL);
    int status = 0;
    // kill only sends the signal. Waiting until the child has ended keeps the next run from
    // meeting a holder that is still alive.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    const RunResult r = tool.run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(backup_made());
}

}  // namespace
}  // namespace salvadex::e2e
