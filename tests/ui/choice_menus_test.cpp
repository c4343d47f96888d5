// The interval and retention menus: held menus, placement below the button, choices, clamps
// and the start-up captions.
#include <string>

#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include "app/app_test_support.h"

namespace salvadex {
namespace {

using test::AppHarness;

// Compares the whole visible text and returns the first match, or nullptr when no row has it. A
// test that triggers the result directly therefore relies on the label being in the menu.
QAction* action_named(QMenu* menu, const QString& label) {
    for (QAction* a : menu->actions()) {
        if (a->text() == label) return a;
    }
    return nullptr;
}

// The button's bottom left corner in screen coordinates, the same system in which a popup menu,
// being a window of its own, gives its pos().
QPoint below(QWidget* button) { return button->mapToGlobal(QPoint(0, button->height())); }

// One menu as the lifecycle test sees it: how to reach its button and its held menu, and how many
// rows it must show. Plain function pointers suffice because the lambdas in the table capture
// nothing.
struct MenuSide {
    const char* name;
    CaptionButton* (*button)(MainWindow&);
    QMenu* (*held)(ChoiceMenus&);
    int rows;
};

const MenuSide kSides[] = {
    {"interval", [](MainWindow& w) { return w.backup_interval_btn; }, [](ChoiceMenus& m) { return m.interval_menu(); }, 9},
    {"limit", [](MainWindow& w) { return w.backup_limit_btn; }, [](ChoiceMenus& m) { return m.limit_menu(); }, 12},
};

// Follows one button through three clicks: the first shows a menu, the second discards it although
// it was already hidden, and the third shows another. Each side gets its own harness, so no held
// menu carries over.
TEST(ChoiceMenus, HeldMenuLifecycleAndPlacementBelowTheButton) {
    for (const MenuSide& side : kSides) {
        SCOPED_TRACE(side.name);
        AppHarness h;
        h->start_up();
        h->window().move(180, 70);  // the menu follows the button wherever the window is
        // Lets the event loop handle the move before the button's position is used.
        QTest::qWait(20);
        CaptionButton* button = side.button(h->window());

        button->click();
        QMenu* first = side.held(h->choice_menus());
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isVisible());
        EXPECT_EQ(first->pos(), below(button));
        EXPECT_EQ(first->actions().size(), side.rows);
        EXPECT_FALSE(first->isTearOffEnabled());

        first->hide();  // closed without a choice: still held
        EXPECT_EQ(side.held(h->choice_menus()), first);

        button->click();  // discards the held menu and shows nothing
        EXPECT_EQ(side.held(h->choice_menus()), nullptr);
        QTest::qWait(10);
        // A null held pointer alone would not prove that the screen is clear, so every top-level
        // widget that is a menu is checked too.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* m = qobject_cast<QMenu*>(w)) EXPECT_FALSE(m->isVisible());
        }

        button->click();  // the next click shows a new menu
        QMenu* second = side.held(h->choice_menus());
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(second->isVisible());
        EXPECT_EQ(second->pos(), below(button));
    }
}

// Triggers a row of the real menu and follows the choice to three places: the held menu, the
// settings file and the button. Every case starts from a fresh harness, so a value left by the
// previous case cannot satisfy it.
TEST(ChoiceMenus, ChoosingAnIntervalStoresItsValueAndDiscardsTheMenu) {
    struct Case {
        const char* label;
        // Compared as text to pin the number's form too: 5 minutes is 5/60 of an hour, written
        // with all the digits of the double, while a whole hour is "1" and not "1.0".
        const char* stored_text;  // as written in the file
    } cases[] = {{"5 minuti", "0.08333333333333333"}, {"10 minuti", "0.16666666666666666"},
                 {"30 minuti", "0.5"}, {"1 ora", "1"}, {"24 ore", "24"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AppHarness h;
        h->window().backup_interval_btn->click();
        QAction* action = action_named(h->choice_menus().interval_menu(), QString::fromUtf8(c.label));
        ASSERT_NE(action, nullptr);
        action->trigger();
        EXPECT_EQ(h->choice_menus().interval_menu(), nullptr);
        // The closing comma and line break belong to the search: without them "1" would also be
        // found at the start of a value such as 12.
        EXPECT_NE(test::read_file(h.config_path()).find(std::string("\"backup_interval_hours\": ") + c.stored_text + ",\n"),
                  std::string::npos);
        const QString caption = QString::fromUtf8("⏰ Backup ogni ") + QString::fromUtf8(c.label);
        EXPECT_EQ(h->window().backup_interval_btn->text(), caption);
        // The accessible name must change with the text, or a screen reader would go on announcing
        // the previous choice.
        EXPECT_EQ(h->window().backup_interval_btn->accessibleName(), caption);
    }
}

TEST(ChoiceMenus, ChoosingALimitStoresAWholeNumber) {
    AppHarness h;
    h->window().backup_limit_btn->click();
    action_named(h->choice_menus().limit_menu(), "25")->trigger();
    EXPECT_EQ(h->choice_menus().limit_menu(), nullptr);
    // No quotes around 25: the row's label is text, but the file must hold a number.
    EXPECT_NE(test::read_file(h.config_path()).find("\"backup_limit\": 25,\n"), std::string::npos);
    EXPECT_EQ(h->window().backup_limit_btn->text(), QString::fromUtf8("📊 Max 25 backup"));
}

TEST(ChoiceMenus, TheHistoryIsTheLastEntryAndANumberTakesItsPlaceAgain) {
    AppHarness h(Json{{"backup_limit", 20}});
    h->window().backup_limit_btn->click();
    // Taken before the trigger, since choosing a row discards the menu that is asked for here.
    const QList<QAction*> rows = h->choice_menus().limit_menu()->actions();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.back()->text(), QString::fromUtf8("Storico"));

    rows.back()->trigger();
    EXPECT_EQ(h->choice_menus().limit_menu(), nullptr);
    const QString history = QString::fromUtf8("📊 Storico 24 ore · 30 giorni · 1 anno");
    EXPECT_EQ(h->window().backup_limit_btn->text(), history);
    EXPECT_EQ(h->window().backup_limit_btn->accessibleName(), history);
    // Kept for an older version reading the file, which goes on with its own rule.
    const std::string file = test::read_file(h.config_path());
    EXPECT_NE(file.find("\"backup_limit\": 20,\n"), std::string::npos) << file;
    // Searched without a trailing comma, so the check holds wherever the key stands in the file.
    EXPECT_NE(file.find("\"backup_history\": true"), std::string::npos) << file;

    // The way back: picking a number must both store the new limit, 10 in place of 20, and turn
    // the history flag off, otherwise the caption and the stored rule would disagree.
    h->window().backup_limit_btn->click();
    action_named(h->choice_menus().limit_menu(), "10")->trigger();
    EXPECT_EQ(h->window().backup_limit_btn->text(), QString::fromUtf8("📊 Max 10 backup"));
    EXPECT_EQ(h.stored()["backup_limit"], 10);
    EXPECT_EQ(h.stored()["backup_history"], false);
}

// Calls the setters directly, because values such as these need not be rows of the menus.
TEST(ChoiceMenus, ValuesBelowTheMinimumAreRaisedAndBadLabelsIgnored) {
    AppHarness h;
    // 0.05 hours is 3 minutes, below the minimum of 5. The stored value becomes 5/60, and the
    // caption follows the raised value rather than the label passed in.
    h->choice_menus().set_backup_interval(Json(0.05), "3 minuti");
    EXPECT_EQ(h.stored()["backup_interval_hours"], 5.0 / 60);
    EXPECT_EQ(h->window().backup_interval_btn->text(), QString::fromUtf8("⏰ Backup ogni 5 minuti"));

    h->choice_menus().set_backup_limit("1");
    EXPECT_EQ(h.stored()["backup_limit"], 3);
    EXPECT_EQ(h->window().backup_limit_btn->text(), QString::fromUtf8("📊 Max 3 backup"));

    h->window().backup_limit_btn->click();
    // The menu is opened first so that the ignored label has something it could wrongly discard;
    // the limit is 3 at this point, from the call above.
    QMenu* held = h->choice_menus().limit_menu();
    const std::string before = test::read_file(h.config_path());
    h->choice_menus().set_backup_limit("dieci");
    // Equal bytes show that nothing in the record changed, not just the limit.
    EXPECT_EQ(test::read_file(h.config_path()), before);
    EXPECT_EQ(h->window().backup_limit_btn->text(), QString::fromUtf8("📊 Max 3 backup"));
    EXPECT_EQ(h->choice_menus().limit_menu(), held) << "an ignored label keeps the menu held";
}

// Separates what the buttons show from what the file keeps. An interval of 3 hours, for example,
// is shown as 5 minutes but stays 3 in the file, whereas a limit of 5 becomes 3 in both.
TEST(ChoiceMenus, StartUpCaptionsFromTheRecord) {
    struct Case {
        const char* name;
        Json record;
        const char* interval_caption;
        const char* limit_caption;
        // Json rather than double, so that a case can expect null to stay null.
        Json stored_interval;
        Json stored_limit;
    } cases[] = {
        {"stored five becomes three", {{"backup_limit", 5}}, "⏰ Backup ogni 5 minuti", "📊 Max 3 backup", 5.0 / 60, 3},
        {"other limits stay", {{"backup_limit", 7}, {"backup_interval_hours", 12}}, "⏰ Backup ogni 12 ore",
         "📊 Max 7 backup", 12, 7},
        {"limit below the table stays", {{"backup_limit", 2}}, "⏰ Backup ogni 5 minuti", "📊 Max 2 backup", 5.0 / 60, 2},
        {"interval outside the table", {{"backup_interval_hours", 3}}, "⏰ Backup ogni 5 minuti", "📊 Max 3 backup", 3, 3},
        {"null interval", {{"backup_interval_hours", nullptr}}, "⏰ Backup ogni 5 minuti", "📊 Max 3 backup", nullptr, 3},
        {"one point zero matches one hour", {{"backup_interval_hours", 1.0}}, "⏰ Backup ogni 1 ora", "📊 Max 3 backup", 1.0, 3},
        {"history chosen", {{"backup_history", true}, {"backup_limit", 7}}, "⏰ Backup ogni 5 minuti",
         "📊 Storico 24 ore · 30 giorni · 1 anno", 5.0 / 60, 7},
        {"history not chosen", {{"backup_history", false}, {"backup_limit", 7}}, "⏰ Backup ogni 5 minuti",
         "📊 Max 7 backup", 5.0 / 60, 7},
        {"history not a flag", {{"backup_history", "true"}, {"backup_limit", 7}}, "⏰ Backup ogni 5 minuti",
         "📊 Max 7 backup", 5.0 / 60, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The records are partial: where a key is absent, the expected values are the defaults,
        // 5/60 hours and 3 backups.
        AppHarness h(c.record);
        EXPECT_EQ(h->window().backup_interval_btn->text(), QString::fromUtf8(c.interval_caption));
        EXPECT_EQ(h->window().backup_limit_btn->text(), QString::fromUtf8(c.limit_caption));
        const Json file = h.stored();
        EXPECT_EQ(file["backup_interval_hours"], c.stored_interval);
        EXPECT_EQ(file["backup_limit"], c.stored_limit);
    }
}

}  // namespace
}  // namespace salvadex
