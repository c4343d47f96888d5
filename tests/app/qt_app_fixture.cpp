#include "qt_app_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include <unistd.h>

#include <QApplication>
#include <gtest/gtest.h>

namespace salvadex::test {

namespace {

std::map<std::string, std::function<int()>>& child_routines() {
    static std::map<std::string, std::function<int()>> routines;
    return routines;
}

// An offscreen screen description: one 2560 x 2048 screen at the origin, no window frames.
std::string write_screen_config() {
    const auto file = std::filesystem::temp_directory_path() /
                      ("salvadex-screen-" + std::to_string(::getpid()) + ".json");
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
        static std::string platform = "offscreen:configfile=" + screen_config_;
        static char arg0[] = "app_tests";
        static char arg1[] = "-platform";
        static char* argv[] = {arg0, arg1, platform.data(), nullptr};
        static int argc = 3;
        default_handler = qInstallMessageHandler(quiet_handler);
        app_ = new QApplication(argc, argv);

        if (const char* name = std::getenv(child_routine_env)) {
            const auto it = child_routines().find(name);
            const int code = it == child_routines().end() ? 97 : it->second();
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

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace

void register_child_routine(const char* name, std::function<int()> routine) {
    child_routines()[name] = std::move(routine);
}

}  // namespace salvadex::test
