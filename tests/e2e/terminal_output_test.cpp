// salvadex-backup on a real (pseudo) terminal: one line redrawn in place, never wider than the
// terminal, never carrying a file name's control characters, and the report last.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/headless/progress_line.h"
#include "e2e/tool_runner.h"
#include "settings/config_store.h"

namespace salvadex::e2e {
namespace {

// Everything the child writes to the terminal, until it closes it.
std::string read_all(int master) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return out;  // EIO once the last writer has gone
        }
    }
}

std::vector<std::string> split(const std::string& text, const std::string& separators) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (separators.find(c) != std::string::npos) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

TEST(TerminalOutput, OneLineRedrawnWithinTheTerminalWidthThenTheReport) {
    TempFolder tmp("salvadex-e2e-tty");
    ToolInstall tool(tmp.path());
    const fs::path source = tmp.path() / "source";
    const std::vector<std::string> names = {
        std::string(120, 'n') + ".txt",          // far wider than the terminal
        "rosso \x1b[31mcolore\x1b[0m.txt",     // escape sequences in a name
        "riga\nnuova.txt", "Società è più.txt", "日本語のファイル名.txt"};
    fs::create_directories(source / "cartella");
    for (int i = 0; i < 50; ++i)
        for (const std::string& name : names) std::ofstream(source / "cartella" / (std::to_string(i) + name)) << i;
    Json record = default_record();
    record["source_folder"] = source.string();
    record["destination_folder"] = (tmp.path() / "dest").string();
    tool.write_config(record);

    constexpr int kColumns = 40;
    struct winsize size {};
    size.ws_col = kColumns;
    size.ws_row = 24;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) GTEST_SKIP() << "no pseudo terminal available";
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    const pid_t pid = tool.start({}, slave);
    ::close(slave);
    const std::string out = read_all(master);
    ::close(master);
    const RunResult run = tool.wait(pid);
    ASSERT_EQ(run.exit_code, 0) << out << run.err;

    // The terminal turns each line end into \r\n: the progress line ends once, the report once.
    const std::vector<std::string> lines = split(out, "\n");
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_TRUE(lines[2].empty());
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" elementi")), "Nuova cartella backup creata! 251");

    // Each drawing of the bar: "\r" + line + "\x1b[K"; nothing else reaches the terminal.
    std::string bars = lines[0];
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.back(), '\r');  // the line end, as the terminal writes it
    bars.pop_back();
    const std::vector<std::string> drawings = split(bars, "\r");
    ASSERT_GE(drawings.size(), 2u);
    EXPECT_TRUE(drawings[0].empty());
    for (size_t i = 1; i < drawings.size(); ++i) {
        std::string drawn = drawings[i];
        ASSERT_GE(drawn.size(), 3u) << i;
        ASSERT_EQ(drawn.substr(drawn.size() - 3), "\x1b[K") << drawn;
        drawn.resize(drawn.size() - 3);
        EXPECT_EQ(drawn.find('\x1b'), std::string::npos) << drawn;
        EXPECT_LT(headless::display_width(drawn), kColumns) << drawn;
        EXPECT_EQ(drawn.front(), '[') << drawn;
    }
    EXPECT_EQ(drawings.back().substr(0, 28), "[####################] 100% ");
}

}  // namespace
}  // namespace salvadex::e2e
