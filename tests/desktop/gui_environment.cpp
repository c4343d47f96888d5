// One QApplication for the desktop tests (images, icons and the tray icon need one); the
// platform comes from QT_QPA_PLATFORM (offscreen under ctest).
#include <QApplication>
#include <gtest/gtest.h>

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static char arg0[] = "desktop_tests";
        static char* argv[] = {arg0, nullptr};
        static int argc = 1;
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace
