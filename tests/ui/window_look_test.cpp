// The main window's look: size, colours, fonts, row gaps, accessible names, and a rendering
// saved as main_window.png beside the test program for review.
#include <initializer_list>
#include <utility>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLayout>
#include <QTest>
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "ui/window_styles.h"

namespace salvadex {
namespace {

using test::AppHarness;

// Renders the whole widget, children included, on each call, then reads one pixel of the picture.
// The point counts from the widget's own top left corner, not the window's, and pixelColor takes
// raw image pixels, so the two agree only at a device pixel ratio of 1. A point outside the
// picture yields an invalid colour, which equals none of the expected ones.
QColor pixel(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

// A widget's geometry in window coordinates.
QRect in_window(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// GoogleTest builds a new fixture object for each test, so the clicks, texts and sizes one test
// leaves behind do not reach the next.
class WindowLook : public ::testing::Test {
protected:
    // The harness has to exist before app() is called, and start_up() runs before the tests touch
    // the window. The short wait runs the event loop so that pending layout and paint events are
    // handled before geometry or pixels are read.
    void SetUp() override {
        h_.emplace();
        app().start_up();
        QTest::qWait(30);
    }
    // Dereferences h_ without checking it, so it is valid only after SetUp has filled the
    // optional.
    SalvadexApp& app() { return h_->app(); }
    MainWindow& win() { return app().window(); }
    // Optional so that construction waits for SetUp. It is destroyed with the fixture, and
    // references taken from app() or win() must not outlive it.
    std::optional<AppHarness> h_;
};

TEST_F(WindowLook, SizeTitleAndBackground) {
    EXPECT_EQ(win().windowTitle(), "Salvadex");
    EXPECT_EQ(win().size(), QSize(1400, 1200));
    EXPECT_EQ(win().minimumSize(), QSize(1100, 900));
    EXPECT_EQ(pixel(&win(), QPoint(3, 3)), QColor("#f0f0f0"));
    // Ten pixels above the bottom edge of the 1200 pixel window and halfway across its 1400, where
    // stretched content would show up.
    EXPECT_EQ(pixel(&win(), QPoint(700, 1190)), QColor("#f0f0f0")) << "extra height stays empty";
}

TEST_F(WindowLook, RendersToAPngForReview) {
    win().source_entry->setText("/home/utente/Documenti");
    win().dest_entry->setText("/media/backup");
    app().update_progress(42.5, "File: relazione.pdf");
    QTest::qWait(30);
    const QString file = QCoreApplication::applicationDirPath() + "/main_window.png";
    // A failed save ends the test here, so the path is printed only for a picture that was really
    // written.
    ASSERT_TRUE(win().grab().save(file));
    std::printf("window rendered to %s\n", file.toUtf8().constData());
}

// The disabled rows expect the same two colours as the enabled ones: disabling the main button
// must change neither its normal nor its hovered background.
TEST_F(WindowLook, ButtonColoursInEveryState) {
    struct Case {
        const char* name;
        CaptionButton* button;
        bool enabled;
        bool hover;
        const char* background;
    } cases[] = {
        {"plain button", win().backup_interval_btn, true, false, "#cccccc"},
        {"plain button hovered", win().backup_interval_btn, true, true, "#bbbbbb"},
        {"recovery button", win().recovery_btn, true, false, "#cccccc"},
        {"recovery button hovered", win().recovery_btn, true, true, "#bbbbbb"},
        {"main button", win().main_btn, true, false, "#28a745"},
        {"main button hovered", win().main_btn, true, true, "#218838"},
        {"main button disabled", win().main_btn, false, false, "#28a745"},
        {"main button disabled and hovered", win().main_btn, false, true, "#218838"},
        {"reset button", win().reset_btn, true, false, "#dc3545"},
        {"reset button hovered", win().reset_btn, true, true, "#c82333"},
    };
    // The cases share one real window and pointer, so each one sets both the enabled state and the
    // pointer position instead of relying on the case before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.button->setEnabled(c.enabled);
        // The pointer enters the button, or rests on the window's empty corner.
        QTest::mouseMove(c.hover ? static_cast<QWidget*>(c.button) : &win(), c.hover ? QPoint(5, 5) : QPoint(2, 2));
        // Enter and leave events and the repaint they cause need the event loop to run before the
        // colour is read.
        QTest::qWait(20);
        // The point lies close to the corner, away from the caption, so it reads background and
        // not a letter.
        EXPECT_EQ(pixel(c.button, QPoint(2, 2)), QColor(c.background));
        // Several rows use the same button, and later ones must not inherit a disabled state.
        c.button->setEnabled(true);
    }
}

TEST_F(WindowLook, MainButtonTextStaysWhiteWhenDisabled) {
    app().set_main_button(QString::fromUtf8(captions::running), false);
    // Style sheet colours reach a widget's palette when it is polished, so the palette is read
    // only after this call.
    win().main_btn->ensurePolished();
    EXPECT_EQ(win().main_btn->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor("white"));
    // The button is still disabled here, so the hand cursor must not depend on the enabled state.
    EXPECT_EQ(win().main_btn->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(win().reset_btn->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(WindowLook, ProgressBarShowsFractionsOnItsTrough) {
    ProgressView* bar = win().progress_bar;
    const int y = bar->height() / 2;
    app().update_progress(0, "x");
    // At 0 the fill has no width, so even the middle of the bar shows the trough.
    EXPECT_EQ(pixel(bar, QPoint(bar->width() / 2, y)), QColor("#E0E0E0"));
    app().update_progress(50.25, "x");
    EXPECT_DOUBLE_EQ(app().progress_value(), 50.25);
    // The bar counts in hundredths of a percent to keep fractions in an integer: 50.25 becomes
    // 5025.
    EXPECT_EQ(bar->value(), 5025);
    // At 50.25 percent a bar 1350 pixels wide is filled to about 678, so the quarter point at 337
    // is filled and the three-quarter point at 1012 is not.
    EXPECT_EQ(pixel(bar, QPoint(bar->width() / 4, y)), QColor("#4CAF50"));
    EXPECT_EQ(pixel(bar, QPoint(bar->width() * 3 / 4, y)), QColor("#E0E0E0"));
}

TEST_F(WindowLook, StatusStylesColourTheText) {
    StatusLabel* label = win().status_label;
    // Applies the style through the application, then polishes the label so that the palette
    // reflects the new style and not the previous one.
    const auto text_colour = [&](StatusStyle style) {
        app().set_status_style(style);
        label->ensurePolished();
        return label->palette().color(QPalette::WindowText);
    };
    // The plain colour is not fixed by the test; it is taken first as the baseline for info.
    const QColor plain = text_colour(StatusStyle::plain);
    EXPECT_EQ(text_colour(StatusStyle::success), QColor("green"));
    EXPECT_EQ(text_colour(StatusStyle::error), QColor("red"));
    // Info follows error, so this also proves that the red is taken away again.
    EXPECT_EQ(text_colour(StatusStyle::info), plain) << "info looks exactly like plain";
    EXPECT_NE(plain, QColor("green"));
    // The style itself is remembered, although info and plain cannot be told apart by colour.
    EXPECT_EQ(app().status_style(), StatusStyle::info);
    EXPECT_EQ(label->font().pointSize(), 10);
}

TEST_F(WindowLook, FontsFollowTheLooks) {
    const QString family = ui_font_family();
    EXPECT_EQ(win().title_label->font().family(), family);
    EXPECT_EQ(win().title_label->font().pointSize(), 18);
    EXPECT_TRUE(win().title_label->font().bold());
    EXPECT_EQ(win().main_btn->font().pointSize(), 12);
    EXPECT_TRUE(win().main_btn->font().bold());
    EXPECT_EQ(win().reset_btn->font().pointSize(), 10);
    EXPECT_TRUE(win().reset_btn->font().bold());
    EXPECT_EQ(win().startup_btn->font().pointSize(), 10);
    EXPECT_FALSE(win().startup_btn->font().bold());
    EXPECT_EQ(win().source_entry->font().pointSize(), 10);

    // Every caption asks for the colour emoji family right after the text family.
    const QStringList families{family, emoji_font_family()};
    // The list type is spelled out because the pointers have different widget types, from which a
    // bare braced list could not deduce one.
    for (QWidget* w : std::initializer_list<QWidget*>{win().title_label, win().status_label, win().startup_btn,
                                                      win().main_btn, win().reset_btn, win().source_entry}) {
        w->ensurePolished();
        EXPECT_EQ(w->font().families(), families) << w->objectName().toStdString();
    }
    // The loop compares against the same function, so only this line pins the actual family name.
    EXPECT_EQ(emoji_font_family(), "Noto Color Emoji");
}

// Black text on grey backgrounds: only a colour emoji leaves saturated pixels. A monochrome
// emoji font installed beside the colour one (fonts-symbola) must not take them over.
TEST_F(WindowLook, EmojiCaptionsRenderInColour) {
    const std::pair<const char*, QWidget*> captions[] = {
        {"alarm clock of the interval button", win().backup_interval_btn},
        {"chart of the retention button", win().backup_limit_btn},
        {"rocket of the start-with-Windows button", win().startup_btn},
        {"phone of the tray button", win().tray_btn},
        {"arrows of the title", win().title_label},
    };
    for (const auto& [what, widget] : captions) {
        const QImage image = widget->grab().toImage();
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Saturation runs from 0 to 255 and is 0 for any grey, so black text smoothed into
                // a grey background adds nothing. The high threshold also leaves out faint tints.
                if (image.pixelColor(x, y).hsvSaturation() > 120) ++coloured;
            }
        }
        // A handful of stray pixels is not enough to pass; a drawn colour glyph gives far more
        // than 15.
        EXPECT_GT(coloured, 15) << "the " << what << " is drawn in colour";
    }
}

TEST_F(WindowLook, RowsAndGapsOfTheControlSection) {
    const QRect main = in_window(win().main_btn);
    const QRect bar = in_window(win().progress_bar);
    const QRect status = in_window(win().status_label);
    const QRect reset = in_window(win().reset_btn);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With the button's last
    // row at 79 and the bar starting at 100, the gap is 100 - 80 = 20.
    EXPECT_EQ(bar.top() - (main.bottom() + 1), 20);
    EXPECT_EQ(status.top() - (bar.bottom() + 1), 15);
    EXPECT_EQ(reset.top() - (status.bottom() + 1), 20);
    EXPECT_EQ(bar.left(), 25);
    // A margin of 25 on both sides leaves 1350 of the 1400 pixels.
    EXPECT_EQ(bar.width(), win().width() - 50) << "the bar spans the whole row";
    // The tolerance covers integer rounding: a button 200 wide starting at 600 ends at 799, and
    // its centre comes out as 699, not 700.
    EXPECT_NEAR(main.center().x(), win().width() / 2, 1);
    EXPECT_NEAR(status.center().x(), win().width() / 2, 1);
    EXPECT_NEAR(reset.center().x(), win().width() / 2, 1);
    EXPECT_EQ(in_window(win().title_label).top(), 25);

    const auto separators = win().findChildren<QFrame*>("separator");
    // Stops the test on a wrong count, because separators[1] is read further down.
    ASSERT_EQ(separators.size(), 2);
    for (QFrame* line : separators) {
        EXPECT_EQ(line->height(), 1);
        EXPECT_EQ(line->width(), win().width() - 50);
        EXPECT_EQ(pixel(line, QPoint(line->width() / 2, 0)), QColor("#d0d0d0"));
    }
    // Relies on findChildren returning the separator nearest the button second; the two parts add
    // up to 65 pixels.
    EXPECT_EQ(main.top() - (in_window(separators[1]).bottom() + 1), 15 + 50);
}

TEST_F(WindowLook, ButtonRowsSitAtTheLeftTwentyPixelsApart) {
    const QRect startup = in_window(win().startup_btn);
    const QRect tray = in_window(win().tray_btn);
    const QRect interval = in_window(win().backup_interval_btn);
    const QRect limit = in_window(win().backup_limit_btn);
    EXPECT_EQ(startup.left(), 25);
    EXPECT_EQ(tray.left() - (startup.right() + 1), 20);
    EXPECT_EQ(interval.left(), 25);
    EXPECT_EQ(limit.left() - (interval.right() + 1), 20);
}

// The recovery button comes right after the retention button, in its row and with its look.
TEST_F(WindowLook, RecoveryButtonFollowsTheRetentionButtonWithItsLook) {
    CaptionButton* limit = win().backup_limit_btn;
    CaptionButton* recovery = win().recovery_btn;
    // Must hold before the rest: the layout indices at the end are looked up in the retention
    // button's parent for both buttons.
    ASSERT_EQ(recovery->parentWidget(), limit->parentWidget()) << "the backup options row";
    EXPECT_EQ(in_window(recovery).left() - (in_window(limit).right() + 1), 20);
    EXPECT_EQ(in_window(recovery).top(), in_window(limit).top());
    EXPECT_EQ(recovery->height(), limit->height());
    EXPECT_EQ(recovery->font(), limit->font());
    EXPECT_EQ(recovery->cursor().shape(), limit->cursor().shape());
    EXPECT_EQ(recovery->text(), QString::fromUtf8("🗂️ Recupera file"));
    const int limit_at = limit->parentWidget()->layout()->indexOf(limit);
    // Neighbouring indices rule out an invisible item between the two, which the pixel gap alone
    // would not reveal.
    EXPECT_EQ(limit->parentWidget()->layout()->indexOf(recovery), limit_at + 1);
}

TEST_F(WindowLook, ExtraWidthWidensTheFieldsAndTheBar) {
    const int field = win().source_entry->width();
    const int bar = win().progress_bar->width();
    // Only the width grows, from 1400 to 1700, so the fields and the bar must each take the full
    // 300 pixels while their neighbours in the row keep their size.
    win().resize(1700, 1200);
    QTest::qWait(20);
    EXPECT_EQ(win().source_entry->width(), field + 300);
    EXPECT_EQ(win().dest_entry->width(), field + 300);
    EXPECT_EQ(win().progress_bar->width(), bar + 300);
}

TEST_F(WindowLook, AccessibleNamesFollowTheTexts) {
    for (CaptionButton* b : {win().source_browse_btn, win().dest_browse_btn, win().startup_btn, win().tray_btn,
                             win().backup_interval_btn, win().backup_limit_btn, win().recovery_btn, win().main_btn,
                             win().reset_btn}) {
        // Without this check two empty strings would pass the comparison below.
        EXPECT_FALSE(b->text().isEmpty());
        EXPECT_EQ(b->accessibleName(), b->text());
    }
    EXPECT_EQ(win().startup_btn->text(), QString::fromUtf8("🚀 Avvia con Windows"));
    EXPECT_EQ(win().tray_btn->text(), QString::fromUtf8("📱 Minimizza"));
    EXPECT_EQ(win().reset_btn->text(), QString::fromUtf8("🗑️ Reset Completo"));
    EXPECT_EQ(win().main_btn->text(), QString::fromUtf8("🔄 Avvia Backup"));
    EXPECT_EQ(win().title_label->accessibleName(), QString::fromUtf8("🔄 Salvadex"));
    // An input field has no caption of its own, so it is announced by its Italian prompt, colon
    // included.
    EXPECT_EQ(win().source_entry->accessibleName(), "Cartella da fare il backup:");
    EXPECT_EQ(win().dest_entry->accessibleName(), "Cartella destinazione:");
    EXPECT_EQ(win().status_label->accessibleName(), "Pronto per il backup");
    // From here on the texts change at run time, and the accessible names must change with them,
    // not keep their starting values.
    app().set_status("Backup in corso...");
    EXPECT_EQ(win().status_label->accessibleName(), "Backup in corso...");
    app().set_main_button(QString::fromUtf8(captions::stop), true);
    EXPECT_EQ(win().main_btn->accessibleName(), QString::fromUtf8("⏹️ Ferma Backup"));
}

TEST_F(WindowLook, SelectionIsBlackOnGrey) {
    win().source_entry->ensurePolished();
    EXPECT_EQ(win().source_entry->palette().color(QPalette::Highlight), QColor("#bbbbbb"));
    EXPECT_EQ(win().source_entry->palette().color(QPalette::HighlightedText), QColor("black"));
    // The application palette is checked too, since widgets without colours of their own take
    // theirs from it.
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor("#bbbbbb"));
}

}  // namespace
}  // namespace salvadex
