// The tray under a real X server (Xvfb) with a real tray host (trayer): hiding in the tray,
// coming back, hiding again, quitting from the tray while hidden, and the next start beginning
// hidden. Skips only where Xvfb or trayer cannot start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/app_test_support.h"
#include "desktop/tray_icon.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;
using test::wait_until;

// A child process of this test, ended (and reaped) when it goes out of scope.
class Child {
public:
    // Starts args[0] from PATH with DISPLAY set when display is given; keep_fd stays open in the
    // child. Output goes nowhere.
    static std::optional<Child> spawn(const std::vector<std::string>& args, const std::string& display = {},
                                      int keep_fd = -1) {
        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            for (int fd = 3; fd < 256; ++fd) {
                if (fd != keep_fd) ::close(fd);
            }
            if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return Child(pid);
    }

    Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Child& operator=(Child&&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }

private:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

struct XServer {
    Child process;
    std::string display;  // ":N"
};

// Xvfb picks a free display itself and writes its number to the pipe once it listens.
std::optional<XServer> start_xvfb(std::string& why) {
    int fds[2];
    if (::pipe(fds) != 0) {
        why = "no pipe";
        return std::nullopt;
    }
    std::optional<Child> child = Child::spawn(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {},
        fds[1]);
    ::close(fds[1]);
    if (!child) {
        ::close(fds[0]);
        why = "fork failed";
        return std::nullopt;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1) break;  // Xvfb ended without a display
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty() || !child->running()) {
        why = "Xvfb did not report a display (is the xvfb package installed?)";
        return std::nullopt;
    }
    return XServer{std::move(*child), ":" + number};
}

// The tray icon's own window, made by Qt while the icon is shown.
QWidget* tray_window() {
    QWidget* found = nullptr;
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("QSystemTrayIconSys")) {
            found = w;
            ++count;
        }
    }
    EXPECT_LE(count, 1) << "one tray icon window at most";
    return found;
}

// The X server's own view: the window is mapped and has been taken into another window (the
// tray host's), not left at the top level.
bool embedded_and_viewable(xcb_connection_t* x, xcb_window_t window) {
    auto tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>(
        xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr), &std::free);
    auto attrs = std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)>(
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr), &std::free);
    if (!tree || !attrs) return false;
    return tree->parent != tree->root && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool icon_in_tray(xcb_connection_t* x) {
    QWidget* w = tray_window();
    return w && embedded_and_viewable(x, static_cast<xcb_window_t>(w->winId()));
}

TEST(TrayHost, MinimiseRestoreQuitFromTheTrayAndStartHidden) {
    std::string why;
    std::optional<XServer> server = start_xvfb(why);
    if (!server) GTEST_SKIP() << "Xvfb cannot start: " << why;
    std::optional<Child> host = Child::spawn({"trayer", "--edge", "top", "--align", "right"}, server->display);
    if (!host) GTEST_SKIP() << "trayer cannot start: fork failed";

    ::setenv("DISPLAY", server->display.c_str(), 1);
    // Only the X tray protocol: no session bus, so Qt does not look for a D-Bus tray instead.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/salvadex-no-bus", 1);
    static char arg0[] = "tray_host_tests";
    static char arg1[] = "-platform";
    static char arg2[] = "xcb";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    int argc = 3;
    QApplication qt_app(argc, argv);

    const bool tray_ready = wait_until([&] { return QSystemTrayIcon::isSystemTrayAvailable() || !host->running(); }, 10s);
    if (!host->running()) GTEST_SKIP() << "trayer cannot start (is the trayer package installed?)";
    ASSERT_TRUE(tray_ready) << "trayer runs but holds no tray";

    xcb_connection_t* x = xcb_connect(server->display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    const auto close_x = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>(x, &xcb_disconnect);

    auto first = std::make_unique<AppHarness>();
    SalvadexApp& app = first->app();
    app.start_up();
    ASSERT_TRUE(wait_until([&] { return app.window().isVisible(); }));
    TrayIcon* tray = app.tray_icon();
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray_window()) << "built, not shown";

    // Hide in the tray.
    app.window().tray_btn->click();
    EXPECT_FALSE(app.window().isVisible());
    EXPECT_TRUE(wait_until([&] { return icon_in_tray(x); }, 5s)) << "the icon is in trayer";
    EXPECT_EQ(first->stored()["start_minimized"], true);
    QSystemTrayIcon* native = tray->native();

    // Back from the tray.
    tray->menu()->actions().at(0)->trigger();  // "Ripristina"
    EXPECT_TRUE(wait_until([&] { return app.window().isVisible(); }, 5s));
    EXPECT_TRUE(wait_until([&] { return !icon_in_tray(x); }, 5s)) << "the icon has left the tray";
    EXPECT_EQ(first->stored()["start_minimized"], false);

    // Hide again: the same icon object shows again.
    app.window().tray_btn->click();
    EXPECT_FALSE(app.window().isVisible());
    EXPECT_TRUE(wait_until([&] { return icon_in_tray(x); }, 5s));
    EXPECT_EQ(app.tray_icon(), tray);
    EXPECT_EQ(tray->native(), native);

    // Quit from the tray while hidden.
    tray->menu()->actions().at(2)->trigger();  // "Esci"
    ASSERT_TRUE(wait_until([&] { return app.closed(); }, 5s));
    EXPECT_TRUE(tray->stopped());
    EXPECT_TRUE(wait_until([&] { return tray_window() == nullptr; }, 5s)) << "the icon is gone";
    EXPECT_EQ(first->stored()["start_minimized"], true);

    // The next start on the same configuration begins hidden in the tray.
    AppHarness second(std::nullopt, system_now, nullptr,
                      [dir = first->dir().path()](AppOptions& o) { o.exe_dir = dir; });
    second->start_up();
    EXPECT_FALSE(second->window().isVisible());
    EXPECT_TRUE(second->is_minimized_to_tray());
    EXPECT_TRUE(wait_until([&] { return icon_in_tray(x); }, 5s)) << "started hidden, with its icon in trayer";
    second->on_closing();
    EXPECT_TRUE(wait_until([&] { return tray_window() == nullptr; }, 5s));
    EXPECT_EQ(test::read_json(first->config_path())["start_minimized"], true);
}

}  // namespace
}  // namespace salvadex
