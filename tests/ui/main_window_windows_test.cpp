// The main window built as the program builds it and shown for real through Qt's windows
// platform: the native window's title, icon, client size and minimum size, the background and
// the emoji of every caption as they are on screen, and a screenshot (main_window_windows.png
// beside the test program) for review.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <gtest/gtest.h>

#include "desktop/process_setup.h"
#include "desktop/window_icon.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "ui/window_styles.h"

namespace salvadex {
namespace {

void process_events_for(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Pixels farther than this from a colour count as drawn over it (edges are smoothed).
bool differs(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60;
}

// Qt's messages on the test's output. A fatal one ends the program at once: Qt would otherwise
// show it in a message box that waits for a click.
void print_qt_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "Qt: %s\n", qPrintable(message));
    std::fflush(stderr);
    if (type == QtFatalMsg) ExitProcess(3);
}

class MainWindowShown : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            skip_why_ = "no X display for wine (DISPLAY empty): scripts/windows.sh starts Xvfb and names it in SALVADEX_WINE_DISPLAY";
            return;
        }
        // The program's order: DPI awareness before the application, then the window, its icon,
        // its looks, its contents, shown.
        qInstallMessageHandler(print_qt_message);
        // The platform that shows real windows, whatever the test support chose for others.
        test::set_env("QT_QPA_PLATFORM", "windows");
        setup_dpi_awareness();
        static char arg0[] = "ui_tests";
        static char* argv[] = {arg0, nullptr};
        static int argc = 1;
        app_ = new QApplication(argc, argv);
        window_ = new MainWindow();
        set_window_icon(*window_, IconPlaces{packed_resource_root, {}}, [](const std::string&) {});
        window_->apply_looks(ui_font_family());
        apply_selection_colours();
        window_->build_contents();
        window_->show();
        window_->raise();
        window_->activateWindow();

        QElapsedTimer timer;
        timer.start();
        while (!(window_->windowHandle() && window_->windowHandle()->isExposed()) && timer.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // Let the first paint reach the screen.
        process_events_for(500);
    }

    static void TearDownTestSuite() {
        delete window_;
        window_ = nullptr;
        delete app_;
        app_ = nullptr;
    }

    void SetUp() override {
        if (!skip_why_.empty()) GTEST_SKIP() << skip_why_;
        ASSERT_TRUE(window_->windowHandle() && window_->windowHandle()->isExposed())
            << "the window was not shown within 15 s";
    }

    static HWND hwnd() { return reinterpret_cast<HWND>(window_->winId()); }

    // The window's client area as it is on the screen (read back from the display, not drawn
    // again by Qt), in device pixels.
    static QImage on_screen() {
        return window_->screen()->grabWindow(window_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    static double scale() { return window_->devicePixelRatioF(); }

    static std::string skip_why_;
    static QApplication* app_;
    static MainWindow* window_;
};

std::string MainWindowShown::skip_why_;
QApplication* MainWindowShown::app_ = nullptr;
MainWindow* MainWindowShown::window_ = nullptr;

TEST_F(MainWindowShown, RunsOnTheWindowsPlatformWithTheVistaStyle) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"));
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("windowsvista"));
}

TEST_F(MainWindowShown, TheNativeWindowIsTitledSalvadexAndHasTheIcon) {
    wchar_t title[64] = {};
    ASSERT_GT(GetWindowTextW(hwnd(), title, 64), 0) << "error " << GetLastError();
    EXPECT_EQ(std::wstring(title), L"Salvadex");
    EXPECT_EQ(FindWindowW(nullptr, L"Salvadex"), hwnd()) << "the system finds the window by its title";
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    EXPECT_NE(SendMessageW(hwnd(), WM_GETICON, ICON_BIG, 0), 0) << "no big icon: the application icon was not set";
    EXPECT_NE(SendMessageW(hwnd(), WM_GETICON, ICON_SMALL, 0), 0) << "no small icon";
}

TEST_F(MainWindowShown, ClientAreaIs1400By1200AndShrinksNoFurtherThan1100By900) {
    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd(), &client));
    EXPECT_EQ(client.right - client.left, qRound(1400 * scale()));
    EXPECT_EQ(client.bottom - client.top, qRound(1200 * scale()));

    // What the system asks before the user drags the border: the outer size never below the
    // minimum client size plus the frame.
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(hwnd(), &outer));
    const int frame_w = (outer.right - outer.left) - (client.right - client.left);
    const int frame_h = (outer.bottom - outer.top) - (client.bottom - client.top);
    MINMAXINFO limits{};
    SendMessageW(hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x - frame_w, qRound(1100 * scale()));
    EXPECT_EQ(limits.ptMinTrackSize.y - frame_h, qRound(900 * scale()));
}

TEST_F(MainWindowShown, TheBackgroundOnScreenIsF0F0F0) {
    const QImage image = on_screen();
    ASSERT_FALSE(image.isNull());
    const QColor background("#f0f0f0");
    const int s = qRound(scale());
    EXPECT_EQ(image.pixelColor(3 * s, 3 * s), background) << "top left corner";
    EXPECT_EQ(image.pixelColor(700 * s, 1190 * s), background) << "below the last row, the extra height stays empty";
    EXPECT_EQ(image.pixelColor(1390 * s, 600 * s), background) << "right margin";
}

// Every caption that starts with an emoji draws it: in the emoji's own columns of the caption
// (the caption is centred in its control) enough pixels differ from the control's background.
// A font the system measures absurdly would leave them blank or push the caption out of sight.
TEST_F(MainWindowShown, EveryEmojiCaptionDrawsItsEmoji) {
    const QImage screen = on_screen();
    ASSERT_FALSE(screen.isNull());
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"title", window_->title_label},
        {"start with Windows", window_->startup_btn},
        {"minimise", window_->tray_btn},
        {"interval", window_->backup_interval_btn},
        {"limit", window_->backup_limit_btn},
        {"main", window_->main_btn},
        {"reset", window_->reset_btn},
    };
    const int s = qRound(scale());
    for (const auto& [name, control] : controls) {
        SCOPED_TRACE(name);
        const QString caption = control == window_->title_label ? window_->title_label->text()
                                                                 : static_cast<QPushButton*>(control)->text();
        const int space = caption.indexOf(QLatin1Char(' '));
        ASSERT_GT(space, 0) << caption.toStdString();
        const QFontMetrics metrics = control->fontMetrics();
        const int caption_w = metrics.horizontalAdvance(caption);
        const int emoji_w = metrics.horizontalAdvance(caption.left(space));
        ASSERT_LE(caption_w, control->width()) << "the caption is wider than its control: glyphs measured wrong";
        ASSERT_GT(emoji_w, 3) << "the emoji has no width";

        const QRect box(control->mapTo(window_, QPoint(0, 0)) * s, control->size() * s);
        ASSERT_TRUE(screen.rect().contains(box));
        const QImage image = screen.copy(box);
        const QColor background = image.pixelColor(1, 1);
        const int left = (control->width() - caption_w) / 2;
        int drawn = 0;
        for (int x = std::max(0, left - 2) * s; x < std::min(control->width(), left + emoji_w + 1) * s; ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (differs(image.pixelColor(x, y), background)) ++drawn;
            }
        }
        EXPECT_GE(drawn, 15 * s * s) << caption.toStdString() << ": the emoji area (x " << left << " to "
                                     << left + emoji_w << " of " << control->width() << ") is blank";
    }
}

TEST_F(MainWindowShown, AScreenshotIsWrittenForReview) {
    const QImage image = on_screen();
    ASSERT_FALSE(image.isNull());
    const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/main_window_windows.png");
    ASSERT_TRUE(image.save(file));
    std::cout << "[   NOTE   ] main window screenshot: " << file.toStdString() << " (captions in "
              << window_->main_btn->font().family().toStdString() << ")\n";
}

}  // namespace
}  // namespace salvadex
