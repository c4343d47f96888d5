// salvadex-backup runs its backup at the same low priority as the window program's worker. The
// tool is caught inside its run: its standard output is a pipe of one page that nobody reads
// while the run logs one line for each of many FIFOs in the source, so it waits in a write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/tool_runner.h"
#include "settings/config_store.h"
#include "support/thread_priority_posix.h"

namespace salvadex::e2e {
namespace {

using namespace std::chrono_literals;
using test::priority_of;

TEST(HeadlessPriority, TheRunWorksLoweredAndTheToolWaitsForNoOne) {
    TempFolder tmp{"salvadex-e2e-prio"};
    ToolInstall tool{tmp.path()};
    const fs::path source = tmp.path() / "source";
    fs::create_directories(source);
    for (int i = 0; i < 200; ++i) {
        const fs::path fifo = source / ("tubo_con_un_nome_abbastanza_lungo_da_riempire_la_pipe_" + std::to_string(i));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    }
    Json record = default_record();
    record["source_folder"] = source.string();
    record["destination_folder"] = (tmp.path() / "dest").string();
    tool.write_config(record);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    const pid_t pid = tool.start({}, out[1]);
    ::close(out[1]);
    ASSERT_GT(pid, 0);

    // The main thread's id is the process's: it runs the backup.
    test::ThreadPriority seen{};
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        seen = priority_of(pid);
        if (seen == test::background_priority) break;
        std::this_thread::sleep_for(10ms);
    }
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) written.append(buffer, size_t(n));
    ::close(out[0]);
    const RunResult result = tool.wait(pid);

    EXPECT_EQ(seen, test::background_priority);
    EXPECT_NE(written.find("Elemento speciale ignorato: "), std::string::npos) << written;
    EXPECT_NE(result.exit_code, -1) << "the tool did not end by itself";
}

}  // namespace
}  // namespace salvadex::e2e
