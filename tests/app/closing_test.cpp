// Closing the window while a run is copying: the real program path (run_salvadex) runs in a
// child process, which clicks the main button, closes the window at the first copied file, and
// must then end at once with exit code 0, leaving no partial file under a final name.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/program.h"
#include "app_test_support.h"
#include "qt_app_fixture.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildName = "close_during_run";
constexpr const char* kChildDirEnv = "SALVADEX_CHILD_DIR";
constexpr int kFiles = 8000;

// The child: the program as the entry point runs it, driven through its window.
int close_during_run_child() {
    const char* dir = std::getenv(kChildDirEnv);
    if (!dir) return 98;
    auto* driver = new QTimer();
    bool pressed = false;
    QObject::connect(driver, &QTimer::timeout, [driver, &pressed] {
        MainWindow* window = test::visible_main_window();
        if (!window) return;
        if (!pressed) {
            pressed = true;
            window->main_btn->click();
            return;
        }
        if (window->status_label->text().startsWith("File: ")) {
            driver->stop();
            std::printf("CLOSING\n");
            std::fflush(stdout);
            window->close();
        }
    });
    driver->start(2);
    AppOptions options;
    options.exe_dir = fs::path(dir);
    options.dialogs = std::make_shared<test::FakeDialogs>();  // a box would block the child
    const int code = run_salvadex(options);
    std::printf("RETURNED %d\n", code);  // reached only when no run was active at closing
    return code;
}

const bool registered = (test::register_child_routine(kChildName, close_during_run_child), true);

struct ChildResult {
    std::string output;
    bool closing_seen = false;
    std::chrono::milliseconds close_to_exit{0};
    int status = -1;
};

ChildResult run_child(const fs::path& dir) {
    int out_fd = -1;
    const pid_t pid = test::spawn_child_routine(kChildName, {std::string(kChildDirEnv) + "=" + dir.string()}, out_fd);
    ChildResult result;
    if (pid < 0) return result;

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::chrono::steady_clock::time_point closing_at;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
            if (n <= 0) break;  // the child has ended
            result.output.append(buffer, static_cast<size_t>(n));
            if (!result.closing_seen && result.output.find("CLOSING\n") != std::string::npos) {
                result.closing_seen = true;
                closing_at = std::chrono::steady_clock::now();
            }
        }
    }
    ::close(out_fd);
    if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);  // hung: fail, don't hang
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) result.status = status;
    if (result.closing_seen) {
        result.close_to_exit =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing_at);
    }
    return result;
}

TEST(Closing, ClosingDuringARunEndsTheProgramAtOnceWithoutPartialFiles) {
    test::TempDir dir;
    const fs::path src = dir / "src";
    for (int i = 0; i < kFiles; ++i) {
        test::write_file(src / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".bin"),
                         std::string(512 + i % 1024, static_cast<char>('a' + i % 26)));
    }
    Json record = default_record();
    record["source_folder"] = src.string();
    record["destination_folder"] = (dir / "dst").string();
    test::write_file(dir / "backup_config.json", to_write_form(record));

    const ChildResult child = run_child(dir.path());
    ASSERT_TRUE(child.closing_seen) << child.output;
    ASSERT_TRUE(WIFEXITED(child.status)) << "status " << child.status << "\n" << child.output;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.output;
    EXPECT_LT(child.close_to_exit, 1000ms);
    EXPECT_NE(child.output.find("Applicazione chiusa normalmente"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("RETURNED"), std::string::npos) << "the run had already ended at closing";

    // Every file under a final name is complete; only temporary names may hold partial data.
    int copied = 0;
    fs::path folder;  // the backup folder; the program's records (".salvadex") lie beside it
    for (const auto& e : fs::directory_iterator(dir / "dst"))
        if (e.path().filename().string().rfind("backup_", 0) == 0) folder = e.path();
    ASSERT_FALSE(folder.empty());
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        if (name.rfind(".salvadex-", 0) == 0) continue;
        const fs::path rel = fs::relative(e.path(), folder);
        ASSERT_EQ(test::read_file(e.path()), test::read_file(src / rel)) << rel;
        ++copied;
    }
    EXPECT_LT(copied, kFiles) << "the run was not cut off";

    const Json stored = test::read_json(dir / "backup_config.json");
    EXPECT_EQ(stored["backup_running"], true);
    EXPECT_EQ(stored["backup_interrupted_by_restart"], true);
    EXPECT_EQ(stored["backup_scheduled"], true);
}

}  // namespace
}  // namespace salvadex
