// Texts that carry names of files and folders are shown exactly as typed: a name that looks
// like markup must never be rendered as markup, in the window's labels or in a message box.
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "ui/qt_dialogs.h"

namespace salvadex {
namespace {

using test::AppHarness;

const QString kMarkupName = QStringLiteral("File: <b>x</b>.txt");

TEST(PlainText, StatusLineShowsAMarkupLikeFileNameAsTyped) {
    AppHarness h;
    h->start_up();
    h->update_progress(12.0, kMarkupName.toStdString());
    QTest::qWait(20);

    StatusLabel* label = h->window().status_label;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), kMarkupName);
    // Drawn as markup, "<b>" and "</b>" would vanish and the line would be narrower than the
    // characters typed.
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(kMarkupName));

    QLabel markup_reference;
    markup_reference.setFont(label->font());
    markup_reference.setText(kMarkupName);  // the default, AutoText
    EXPECT_LT(markup_reference.sizeHint().width(), label->fontMetrics().horizontalAdvance(kMarkupName))
        << "the width test above must tell markup from plain text";
}

TEST(PlainText, EveryLabelOfTheWindowIsPlainText) {
    AppHarness h;
    const QList<QLabel*> labels = h->window().findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 7);  // title, three headings, two field labels, status line
    for (const QLabel* label : labels) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST(PlainText, MessageBoxesShowTitleAndTextAsTyped) {
    QWidget parent;
    QtDialogs dialogs(&parent);
    const QString title = QStringLiteral("Errore");
    const QString text = QStringLiteral("Errore durante il backup: <i>/dati/<b>x</b>.txt</i> & <br>altro");
    for (const QMessageBox::Icon icon :
         {QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Information, QMessageBox::Question}) {
        SCOPED_TRACE(int(icon));
        const auto box = dialogs.make_box(icon, title, text, QMessageBox::Ok);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->windowTitle(), title);
        EXPECT_EQ(box->parentWidget(), &parent);
        const auto* shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->textFormat(), Qt::PlainText);
        EXPECT_EQ(shown->text(), text);
    }
}

// Each box the program shows really is the plain-text box: it is answered as soon as it is up,
// after a look at what it shows.
TEST(PlainText, EachKindOfBoxShownIsPlainTextAndAnswered) {
    QWidget parent;
    QtDialogs dialogs(&parent);
    const QString text = QStringLiteral("Cartella <b>x</b> non trovata");
    struct Case {
        const char* name;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton answer;
        std::function<bool()> show;  // the answer the seam returned, where it returns one
        bool expected;
    } cases[] = {
        {"warning", QMessageBox::Warning, QMessageBox::Ok, [&] { dialogs.warning("Attenzione", text); return true; }, true},
        {"error", QMessageBox::Critical, QMessageBox::Ok, [&] { dialogs.error("Errore", text); return true; }, true},
        {"info", QMessageBox::Information, QMessageBox::Ok, [&] { dialogs.info("Info", text); return true; }, true},
        {"yes", QMessageBox::Question, QMessageBox::Yes, [&] { return dialogs.ask_yes_no("Conferma", text); }, true},
        {"no", QMessageBox::Question, QMessageBox::No, [&] { return dialogs.ask_yes_no("Conferma", text); }, false},
        {"warning yes", QMessageBox::Warning, QMessageBox::Yes,
         [&] { return dialogs.ask_yes_no_warning("Reset", text); }, true},
        {"warning no", QMessageBox::Warning, QMessageBox::No,
         [&] { return dialogs.ask_yes_no_warning("Reset", text); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll.stop();
            seen = true;
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            const auto* shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            EXPECT_TRUE(shown && shown->textFormat() == Qt::PlainText && shown->text() == text);
            QAbstractButton* button = box->button(c.answer);
            if (button) button->click();
            else box->reject();
        });
        poll.start(10);
        EXPECT_EQ(c.show(), c.expected);
        EXPECT_TRUE(seen);
    }
}

}  // namespace
}  // namespace salvadex
