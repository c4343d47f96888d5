/*
 * Prepares the process before the first test and lets the same executable serve as its own child
 * program. Static initialisers fill a map of named routines and register the global environment;
 * its SetUp then creates the QApplication. With the child variable set, SetUp looks up the
 * routine, runs it and exits, so the tests are not reached. The spawning function starts the
 * executable again with that variable and hands the caller the pid and the reading end of a pipe.
 */
#include "qt_app_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include <spawn.h>
#include <unistd.h>

#include <QApplication>
#include <gtest/gtest.h>

#include "ui/main_window.h"

extern char** environ;

namespace salvadex::test {

namespace {

// A local static is built on first use, so routines can register from static initialisers of other
// source files, whatever order those run in.
std::map<std::string, std::function<int()>>& child_routines() {
    static std::map<std::string, std::function<int()>> routines;
    return routines;
}

// An offscreen screen description: one 2560 x 2048 screen at the origin, no window frames.
std::string write_screen_config() {
    // The pid keeps a parent and its child, alive at the same time, from writing the same file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("salvadex-screen-" + std::to_string(::getpid()) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before Qt
    // reads it.
    std::ofstream(file) << R"({"windowFrameMargins": false, "screens": [{"name": "big", "x": 0, "y": 0,
        "width": 2560, "height": 2048, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    return file.string();
}

QtMessageHandler default_handler = nullptr;

// The offscreen platform cannot raise windows and says so at every start-up, and it has no
// notification area, which Qt's tray code finds out each time a tray icon is shown; nothing else
// is hidden.
void quiet_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message == QLatin1String("This plugin does not support raise()")) return;
    if (message.contains(QLatin1String("systemTrayWindowChanged"))) return;
    if (default_handler) default_handler(type, context, message);
}

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        screen_config_ = write_screen_config();
        // QApplication keeps references to argc and argv, so they and the text they point at must
        // outlive SetUp.
        static std::string platform = "offscreen:configfile=" + screen_config_;
        static char arg0[] = "app_tests";
        static char arg1[] = "-platform";
        static char* argv[] = {arg0, arg1, platform.data(), nullptr};
        static int argc = 3;
        // Installed before the QApplication exists, so start-up messages pass through the filter
        // too.
        default_handler = qInstallMessageHandler(quiet_handler);
        app_ = new QApplication(argc, argv);

        if (const char* name = std::getenv(child_routine_env)) {
            const auto it = child_routines().find(name);
            const int code = it == child_routines().end() ? 97 : it->second();
            // _Exit skips the usual flushing and all destructors, so buffered output meant for the
            // parent's pipe must be written out first.
            std::fflush(nullptr);
            std::_Exit(code);
        }
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
        std::error_code ec;
        std::filesystem::remove(screen_config_, ec);
    }

private:
    QApplication* app_ = nullptr;
    std::string screen_config_;
};

// Registered during static initialisation, before the tests run; gtest takes ownership of the
// object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace

void register_child_routine(const char* name, std::function<int()> routine) {
    child_routines()[name] = std::move(routine);
}

pid_t spawn_child_routine(const char* name, const std::vector<std::string>& extra_env, int& out_fd) {
    out_fd = -1;
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Placed before the inherited variables, so that a lookup taking the first match finds these
    // values when a name occurs twice.
    std::vector<std::string> env_text = {std::string(child_routine_env) + "=" + name};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    // The pointers are taken only once env_text is complete, since growing the vector could move
    // the strings.
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    // The parent must also close its copy of the writing end, or reading out_fd would never reach
    // end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return -1;
    }
    out_fd = out[0];
    return pid;
}

MainWindow* visible_main_window() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* main = dynamic_cast<MainWindow*>(w); main && main->isVisible()) return main;
    }
    return nullptr;
}

}  // namespace salvadex::test
