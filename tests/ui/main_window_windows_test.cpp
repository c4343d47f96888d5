// The main window built as the program builds it and shown for real through Qt's windows
// platform: the native window's title, icon, client size and minimum size, the background and
// the emoji of every caption as they are on screen, and a screenshot (main_window_windows.png
// beside the test program) for review.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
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
        qInstallMessageHandler(print_qt_message);
        // The platform that shows real windows, whatever the test support chose for others.
        test::set_env("QT_QPA_PLATFORM", "windows");
        // The program's order: DPI awareness before the application, then the window, its icon,
        // its looks, its contents, shown.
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

// What a caption draws in the columns of its first word (the caption is centred in its control,
// as the style draws both buttons and the title), on the screen as it is now.
struct FirstWord {
    int caption_width = 0;
    int word_width = 0;
    int drawn = 0;  // pixels that differ from the control's background
};

FirstWord measure_first_word(QWidget* control, const QString& caption, double scale) {
    FirstWord result;
    const QFontMetrics metrics = control->fontMetrics();
    result.caption_width = metrics.horizontalAdvance(caption);
    result.word_width = metrics.horizontalAdvance(caption.left(std::max<qsizetype>(0, caption.indexOf(QLatin1Char(' ')))));
    const int s = qRound(scale);
    const QImage screen = control->screen()->grabWindow(control->window()->winId()).toImage();
    const QImage image = screen.copy(QRect(control->mapTo(control->window(), QPoint(0, 0)) * s, control->size() * s));
    if (image.isNull()) return result;
    const QColor background = image.pixelColor(1, 1);
    const int left = (control->width() - result.caption_width) / 2;
    for (int x = std::max(0, left - 2) * s; x < std::min(control->width(), left + result.word_width + 1) * s; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (differs(image.pixelColor(x, y), background)) ++result.drawn;
        }
    }
    return result;
}

QString caption_of(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    return static_cast<QPushButton*>(control)->text();
}

// An emoji that is drawn leaves far more than this in its columns; a blank one nothing.
constexpr int min_emoji_pixels = 15;

// Every caption that starts with an emoji draws it. A font the system measures absurdly leaves
// the emoji blank, or makes the caption wider than any control.
TEST_F(MainWindowShown, EveryEmojiCaptionDrawsItsEmoji) {
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"title", window_->title_label},
        {"start with Windows", window_->startup_btn},
        {"minimise", window_->tray_btn},
        {"interval", window_->backup_interval_btn},
        {"limit", window_->backup_limit_btn},
        {"main", window_->main_btn},
        {"reset", window_->reset_btn},
    };
    for (const auto& [name, control] : controls) {
        SCOPED_TRACE(name);
        const QString caption = caption_of(control);
        const FirstWord emoji = measure_first_word(control, caption, scale());
        ASSERT_LE(emoji.caption_width, control->width()) << "the caption is wider than its control: glyphs measured wrong";
        ASSERT_GT(emoji.word_width, 3) << caption.toStdString() << ": the emoji has no width";
        EXPECT_GE(emoji.drawn, min_emoji_pixels * qRound(scale() * scale()))
            << caption.toStdString() << ": the emoji's columns are blank";
    }
}

// The measure itself sees a blank first word: two en spaces in place of the emoji.
TEST_F(MainWindowShown, ABlankFirstWordIsSeenAsBlank) {
    CaptionButton* button = window_->tray_btn;
    const QString caption = button->text();
    const QString blank = QStringLiteral("\u2002\u2002 Minimizza");
    button->setText(blank);
    process_events_for(300);
    const FirstWord word = measure_first_word(button, blank, scale());
    button->setText(caption);
    process_events_for(300);
    EXPECT_GT(word.word_width, 3);
    EXPECT_LT(word.drawn, min_emoji_pixels);
    EXPECT_GE(measure_first_word(button, caption, scale()).drawn, min_emoji_pixels) << "restored";
}

// Windows' colour emoji family comes right after the text family in every caption's font.
TEST_F(MainWindowShown, CaptionsAskForSegoeUiEmoji) {
    const QStringList families{ui_font_family(), QStringLiteral("Segoe UI Emoji")};
    for (QWidget* control : std::initializer_list<QWidget*>{window_->title_label, window_->main_btn,
                                                            window_->startup_btn, window_->source_entry}) {
        EXPECT_EQ(control->font().families(), families) << control->objectName().toStdString();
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
