// The window icon step: ICO files as the window's own icon, pictures for every window, and
// silence on failure.
#include <QApplication>
#include <QIcon>
#include <QWidget>
#include <gtest/gtest.h>

#include "desktop/desktop_test_support.h"
#include "desktop/window_icon.h"
#include "ui/path_text.h"

namespace salvadex {
namespace {

using test::IcoEntry;
using test::LogLines;
using test::ScratchDir;
using test::solid;

// Each test runs set_window_icon on a plain QWidget and then looks at two places: the window's own
// icon and the application-wide one. Which of them is set depends on the kind of file found.
// QWidget::windowIcon() falls back to the application's icon when the window has none, so both are
// checked where the difference matters. The log should hold just the line written by the icon
// search.
class WindowIconTest : public ::testing::Test {
protected:
    // The application icon outlives the test's window. Left set, it would show through in the
    // windows of later tests and break their isNull checks.
    void TearDown() override { QApplication::setWindowIcon(QIcon()); }
    IconPlaces beside_exe() const { return IconPlaces{to_text(packed_.path()), exe_.path()}; }

    ScratchDir packed_;  // empty: nothing packed
    ScratchDir exe_;
    QWidget window_;
    LogLines log_;
};

TEST_F(WindowIconTest, AnIcoFileGivesTheWindowAllItsSizes) {
    // One image is stored as PNG and the other as a DIB, so both encodings must reach the window
    // icon.
    test::write_bytes(exe_ / "backup.ico",
                      test::ico_bytes({{solid(16, 16, Qt::red)}, {solid(48, 48, Qt::blue), false}}));
    set_window_icon(window_, beside_exe(), log_.fn());
    const QList<QSize> sizes = window_.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(48, 48)));
    EXPECT_TRUE(QApplication::windowIcon().isNull()) << "an ICO is this window's icon only";
}

TEST_F(WindowIconTest, ThePackedIconIsTheWindowIcon) {
    set_window_icon(window_, IconPlaces{packed_resource_root, exe_.path()}, log_.fn());
    const QList<QSize> sizes = window_.windowIcon().availableSizes();
    for (int n : {16, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(n, n))) << n;
    // Success adds no line of its own here, unlike the tray loader, which also logs the load.
    EXPECT_EQ(log_.lines, std::vector<std::string>{"Trovata icona come risorsa: :/icon.ico"});
}

TEST_F(WindowIconTest, APictureBecomesTheIconOfEveryWindow) {
    test::write_bytes(exe_ / "icon.png", test::png_bytes(solid(40, 40, Qt::green)));
    set_window_icon(window_, beside_exe(), log_.fn());
    EXPECT_FALSE(window_.windowIcon().isNull());
    // The pixmap is asked for at the picture's own size, so no scaling can alter the centre
    // colour.
    EXPECT_EQ(window_.windowIcon().pixmap(40, 40).toImage().pixelColor(20, 20), QColor(Qt::green));
    // Created after the call and never passed to it, so its icon can come only from the
    // application.
    QWidget later;
    EXPECT_EQ(later.windowIcon().pixmap(40, 40).toImage().pixelColor(20, 20), QColor(Qt::green));
}

TEST_F(WindowIconTest, FailuresLeaveTheDefaultIconSilently) {
    const struct {
        const char* name;
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"no icon", nullptr, {}},
        {"damaged ICO", "icon.ico", QByteArray("not an icon")},
        {"damaged PNG", "icon.png", test::png_bytes(solid(30, 30, Qt::red)).left(30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, or the damaged icon.ico of one case would still be there for
        // the search in the next.
        ScratchDir exe;
        // A null name means that no file is written, which is the "no icon" case.
        if (c.file) test::write_bytes(exe / c.file, c.bytes);
        QWidget window;
        LogLines log;
        set_window_icon(window, IconPlaces{to_text(packed_.path()), exe.path()}, log.fn());
        EXPECT_TRUE(window.windowIcon().isNull());
        // Checked apart from the window, because a damaged picture must not become the
        // application's icon either.
        EXPECT_TRUE(QApplication::windowIcon().isNull());
        ASSERT_EQ(log.lines.size(), 1u) << "only the search's own line";
        // A damaged file is still found by the search, so its line names the path although no icon
        // gets set.
        EXPECT_EQ(log.lines[0], c.file ? "Trovata icona accanto all'exe: " + (exe / c.file).string()
                                       : "Nessuna icona personalizzata trovata");
    }
}

}  // namespace
}  // namespace salvadex
