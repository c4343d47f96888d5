// One program per configuration. The window program holds its configuration from construction to
// closing: salvadex-backup is refused meanwhile, a second window program asks the first to come
// forward and ends, and a window program started while the tool runs does not run beside it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/program.h"
#include "app_test_support.h"
#include "e2e/tool_runner.h"
#include "qt_app_fixture.h"
#include "settings/config_owner.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ConfigOwner::Kind;
using test::AppHarness;

constexpr const char* kChildName = "window_program_until_shown";
constexpr const char* kChildDirEnv = "SALVADEX_CHILD_DIR";

// The child: the real program, started hidden in the tray. It says READY once its event loop
// runs, and SHOWN when its window comes forward, then closes that window and so ends.
int window_program_until_shown() {
    const char* dir = std::getenv(kChildDirEnv);
    if (!dir) return 98;
    QTimer::singleShot(0, [] {
        std::printf("READY\n");
        std::fflush(stdout);
    });
    auto* watch = new QTimer();
    QObject::connect(watch, &QTimer::timeout, [watch] {
        MainWindow* window = test::visible_main_window();
        if (!window) return;
        watch->stop();
        std::printf("SHOWN\n");
        std::fflush(stdout);
        window->close();
    });
    watch->start(20);
    AppOptions options;
    options.exe_dir = fs::path(dir);
    options.dialogs = std::make_shared<test::FakeDialogs>();  // a box would block the child
    options.tray_available = [] { return true; };
    return run_salvadex(options);
}

const bool registered = (test::register_child_routine(kChildName, window_program_until_shown), true);

// This test program run as the child routine, its standard output read back.
class ChildProgram {
public:
    explicit ChildProgram(const fs::path& dir) {
        pid_ = test::spawn_child_routine(kChildName, {std::string(kChildDirEnv) + "=" + dir.string()}, out_);
    }
    ~ChildProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);  // a failed test must not leave it running
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Reads its output until the text has come or the time is up.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !read_some()) return false;
        }
        return true;
    }
    // Its exit code; -1 when it did not end by itself in time (it is then killed).
    int wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && read_some()) {
        }
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) != pid_) {
            // Its output can end a moment before its exit.
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            ::usleep(10'000);
        }
        if (pid_ <= 0) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

private:
    // False once the output has ended.
    bool read_some() {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

std::function<void(AppOptions&)> on_config_in(const fs::path& dir) {
    return [dir](AppOptions& o) { o.exe_dir = dir; };
}

void write_config(const fs::path& dir, const Json& keys) {
    Json record = default_record();
    for (auto& [key, value] : keys.items()) record[key] = value;
    test::write_file(dir / "backup_config.json", to_write_form(record));
}

TEST(SingleOwner, WindowProgramHoldsItsConfigurationFromConstructionToClosing) {
    AppHarness h;
    const fs::path config = h.config_path();
    {
        const ConfigOwner tool(config, Kind::tool);
        EXPECT_FALSE(tool.held()) << "held before the start-up sequence";
        EXPECT_EQ(tool.holder().kind, Kind::window);
        EXPECT_EQ(tool.holder().pid, ::getpid());
    }
    h->start_up();
    EXPECT_TRUE(h->owns_config());
    EXPECT_FALSE(ConfigOwner(config, Kind::tool).held());
    h->on_closing();
    EXPECT_TRUE(ConfigOwner(config, Kind::tool).held()) << "let go at closing";
}

// The real program in a child process, the real salvadex-backup beside its configuration, and a
// second window program in this process.
TEST(SingleOwner, RunningWindowKeepsTheToolOutAndComesForwardForASecondStart) {
    e2e::TempFolder tmp("salvadex-owner");
    e2e::ToolInstall tool(tmp.path());
    const fs::path source = tmp.path() / "source";
    const fs::path dest = tmp.path() / "dest";
    test::write_file(source / "a.txt", "a");
    write_config(tool.config_file().parent_path(), {{"source_folder", source.string()},
                                                    {"destination_folder", dest.string()},
                                                    {"start_minimized", true}});

    ChildProgram window(tool.config_file().parent_path());
    ASSERT_TRUE(window.wait_for("READY\n", 30s)) << window.output();

    e2e::RunResult r = tool.run({});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err, "Errore: Salvadex è aperto su questa configurazione (" + tool.config_file().string() +
                         ") e farà il backup da sé.\n");
    EXPECT_FALSE(fs::exists(dest)) << "the tool ran beside the window";

    {
        AppHarness second(std::nullopt, system_now, nullptr, on_config_in(tool.config_file().parent_path()));
        EXPECT_FALSE(second->owns_config());
        second->start_up();
        EXPECT_TRUE(second->closed());
        EXPECT_FALSE(second->window().isVisible());
        EXPECT_TRUE(second.dialogs().calls.empty()) << second.dialogs().calls.front().text.toStdString();
    }
    ASSERT_TRUE(window.wait_for("SHOWN\n", 10s)) << "the first window came forward\n" << window.output();
    EXPECT_EQ(window.wait_exit(20s), 0) << window.output();
    EXPECT_FALSE(fs::exists(tool.config_file().string() + ".show")) << "the request was answered";
    EXPECT_EQ(tool.read_config()["start_minimized"], false) << "brought back from the tray";

    r = tool.run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dest));
}

// A holder that is no window in this state (busy, or one that cannot watch its folder): the
// user is told, nothing waits for it later.
TEST(SingleOwner, SecondStartWithAnUnansweringWindowTellsTheUserAndEnds) {
    test::TempDir dir;
    write_config(dir.path(), {{"backup_limit", 1}});
    const std::string before = test::read_file(dir / "backup_config.json");
    const ConfigOwner first(dir / "backup_config.json", Kind::window);

    AppHarness second(std::nullopt, system_now, nullptr, on_config_in(dir.path()));
    const auto started = std::chrono::steady_clock::now();
    second->start_up();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(second->closed());
    EXPECT_FALSE(second->window().isVisible());
    ASSERT_EQ(second.dialogs().calls.size(), 1u);
    EXPECT_EQ(second.dialogs().calls[0].kind, "info");
    EXPECT_TRUE(second.dialogs().calls[0].text.startsWith(QString::fromUtf8("Salvadex è già aperto su questa configurazione")));
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 5s);
    EXPECT_FALSE(fs::exists(dir / "backup_config.json.show")) << "no late request left behind";
    EXPECT_EQ(test::read_file(dir / "backup_config.json"), before);
}

// A window program started while the tool runs: an error box, no window, no watcher, no write.
TEST(SingleOwner, WindowStartedWhileTheToolRunsDoesNotRunBesideIt) {
    test::TempDir dir;
    test::write_file(dir / "src" / "a.txt", "a");
    write_config(dir.path(), {{"source_folder", (dir / "src").string()},
                              {"destination_folder", (dir / "dst").string()},
                              {"backup_scheduled", true},
                              {"backup_running", true}});
    const std::string before = test::read_file(dir / "backup_config.json");
    const ConfigOwner tool(dir / "backup_config.json", Kind::tool);

    AppHarness second(std::nullopt, system_now, nullptr, on_config_in(dir.path()));
    second->start_up();
    EXPECT_TRUE(second->closed());
    EXPECT_FALSE(second->window().isVisible());
    EXPECT_EQ(second->file_observer(), nullptr);
    ASSERT_EQ(second.dialogs().calls.size(), 1u);
    EXPECT_EQ(second.dialogs().calls[0].kind, "error");
    EXPECT_EQ(second.dialogs().calls[0].title, "Errore");
    EXPECT_TRUE(second.dialogs().calls[0].text.startsWith("salvadex-backup sta facendo un backup"));
    second->on_closing();  // a close request reaching it writes nothing either
    test::wait_until([] { return false; }, 1200ms);  // past the watcher's start 1000 ms on
    EXPECT_EQ(second->file_observer(), nullptr);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    EXPECT_EQ(test::read_file(dir / "backup_config.json"), before);
}

}  // namespace
}  // namespace salvadex
