// The folder fields: filled at start-up without a save, then saved at every write, by typing,
// by code and by the folder choosers.
#include <string>
#include <vector>

#include <QTest>
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "settings/file_write.h"
#include "ui/folder_fields.h"

namespace salvadex {
namespace {

using test::AppHarness;
using test::TempDir;

// Counts the saves of a controller's record while still writing them.
struct SaveCounter {
    // Replaces the store's write function with one that holds this object's address, so the
    // counter must stay in place for as long as the app may save.
    explicit SaveCounter(SalvadexApp& app) {
        app.config().set_write_fn([this](const std::filesystem::path& file, const std::string& bytes) {
            // Counted before writing, so a save that fails counts as well.
            ++saves;
            return write_file_atomically(file, bytes);
        });
    }
    int saves = 0;
};

TEST(FolderFields, StartUpFillSavesNothing) {
    TempDir data;
    const Json record = {{"source_folder", (data / "src").string()}, {"destination_folder", "D:\\Backup àè"}};
    // The stored record is complete, defaults with two values replaced, and in the form the app
    // itself writes. Start-up then has no missing key as a reason to save.
    Json full = default_record();
    for (auto& [k, v] : record.items()) full[k] = v;
    TempDir exe;
    test::write_file(exe / "backup_config.json", to_write_form(full));
    const std::string before = test::read_file(exe / "backup_config.json");
    // Equal bytes alone would not reveal a save that rewrote the same content; the modification
    // time does.
    const auto mtime = std::filesystem::last_write_time(exe / "backup_config.json");

    AppOptions options;
    options.exe_dir = exe.path();
    options.dialogs = std::make_shared<test::FakeDialogs>();
    SalvadexApp app(options);
    EXPECT_EQ(app.window().source_entry->text().toStdString(), (data / "src").string());
    // The backslash and the accented letters must survive the way from UTF-8 in the file to the
    // field.
    EXPECT_EQ(app.window().dest_entry->text(), QString::fromUtf8("D:\\Backup àè"));
    EXPECT_EQ(test::read_file(exe / "backup_config.json"), before);
    EXPECT_EQ(std::filesystem::last_write_time(exe / "backup_config.json"), mtime);
}

TEST(FolderFields, TypingSavesAfterEveryCharacter) {
    test::TempDir bin;
    AppHarness h(std::nullopt, system_now, nullptr, test::login_exe(bin / "salvadex", true));
    // The rest depends on the window's flag being on while the record says false; were both equal,
    // the check inside the loop would prove nothing.
    ASSERT_TRUE(h->startup_var());
    h->config().set("startup_enabled", false);  // not saved: only the window's flag counts
    SaveCounter counter(h.app());
    QLineEdit* field = h->window().source_entry;
    const std::string typed = "/tmp/abc";
    for (size_t i = 0; i < typed.size(); ++i) {
        QTest::keyClick(field, typed[i]);
        // One save per key, neither batched nor delayed: after the third key the count is 3 and
        // the file holds "/tm".
        EXPECT_EQ(counter.saves, static_cast<int>(i + 1));
        const Json file = h.stored();
        EXPECT_EQ(file["source_folder"], typed.substr(0, i + 1));
        // The start-with-Windows flag of the window is written along, over the stored value.
        EXPECT_EQ(file["startup_enabled"], true);
    }
    // Deleting is an edit like any other, so the shortened text is saved too.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(h.stored()["source_folder"], "/tmp/ab");
}

// setText stands for any write by code. Two writes give two saves, and the second must not lose
// the destination stored by the first.
TEST(FolderFields, WritesByCodeSaveBothFields) {
    AppHarness h;
    SaveCounter counter(h.app());
    h->window().dest_entry->setText("/mnt/dest");
    h->window().source_entry->setText("/mnt/src");
    EXPECT_EQ(counter.saves, 2);
    const Json file = h.stored();
    EXPECT_EQ(file["source_folder"], "/mnt/src");
    EXPECT_EQ(file["destination_folder"], "/mnt/dest");
}

TEST(FolderFields, ChoosersWriteTheFieldOnceAndCancelChangesNothing) {
    struct Case {
        const char* name;
        bool source;
        // The folder the fake dialog returns; nullopt stands for a cancelled dialog.
        std::optional<QString> answer;
        int saves;
    } cases[] = {
        {"source chosen", true, QString("/data/photos"), 1},
        {"destination chosen", false, QString("/mnt/usb"), 1},
        {"source cancelled", true, std::nullopt, 0},
        {"destination cancelled", false, std::nullopt, 0},
        {"same folder again", true, QString("/already/there"), 1},
    };
    // The last case expects a save although the text stays the same. QLineEdit emits no
    // textChanged for equal text, so a save tied to that signal alone would give 0 here. The other
    // chosen cases expect exactly 1, so setting the field and saving must not add up to two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h(Json{{"source_folder", "/already/there"}, {"destination_folder", "/d"}});
        SaveCounter counter(h.app());
        h.dialogs().folder_answers.push_back(c.answer);
        (c.source ? h->window().source_browse_btn : h->window().dest_browse_btn)->click();

        // Must stop the test on failure, because the next lines read calls[0].
        ASSERT_EQ(h.dialogs().calls.size(), 1u);
        EXPECT_EQ(h.dialogs().calls[0].kind, "choose_folder");
        EXPECT_EQ(h.dialogs().calls[0].title, c.source ? "Seleziona Cartella da Fare il Backup"
                                                       : "Seleziona Cartella Destinazione");
        EXPECT_EQ(counter.saves, c.saves);
        QLineEdit* field = c.source ? h->window().source_entry : h->window().dest_entry;
        // After a cancel the field still shows the folder from the starting record.
        EXPECT_EQ(field->text(), c.answer ? *c.answer : (c.source ? "/already/there" : "/d"));
        if (c.answer) {
            EXPECT_EQ(h.stored()[c.source ? "source_folder" : "destination_folder"], c.answer->toStdString());
        }
    }
}

// Only the destination chooser tells the controller that a folder was picked, before the save;
// typing in either field, or the source chooser, tells nothing and only saves.
TEST(FolderFields, OnlyTheDestinationChooserCallsItsHookBeforeTheSave) {
    // Builds the fields on bare line edits and a store of their own, without the app, so that the
    // test can supply the hook itself.
    TempDir dir;
    ConfigStore config(dir / "backup_config.json");
    config.load_config();
    config.set("source_folder", "/src");
    config.set("destination_folder", "/dst");
    QLineEdit source, dest;
    test::FakeDialogs dialogs;
    std::vector<std::string> calls;  // the chosen text, and the destination stored at that moment
    FolderFields::Hooks hooks;
    // Reads the store at the moment of the call: the old destination there means that the save has
    // not happened yet.
    hooks.destination_chosen = [&](const QString& chosen) {
        calls.push_back(chosen.toStdString() + " over " + stored_text(config, "destination_folder"));
    };
    FolderFields fields(&source, &dest, config, dialogs, std::move(hooks));
    fields.load_ui_config();

    // Typing x and deleting it brings the text back, then setText leaves both fields at
    // "/elsewhere". None of this may reach the hook, and it makes the first destination pick below
    // a repeat of the current folder.
    for (QLineEdit* field : {&source, &dest}) {
        QTest::keyClick(field, 'x');
        QTest::keyClick(field, Qt::Key_Backspace);
        field->setText("/elsewhere");
    }
    // Used up in call order: the first answer goes to the source chooser, the other three to the
    // destination chooser.
    dialogs.folder_answers = {QString("/picked-src"), QString("/elsewhere"), QString("/usb"), std::nullopt};
    fields.browse_source();
    fields.browse_destination();  // the same folder again
    fields.browse_destination();  // another one
    fields.browse_destination();  // cancelled

    // The second entry proves the order: "/usb" was announced while "/elsewhere" was still stored.
    // The first shows that picking the same folder again also calls the hook; the source pick and
    // the cancel add no entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"/elsewhere over /elsewhere", "/usb over /elsewhere"}));
    EXPECT_EQ(stored_text(config, "source_folder"), "/picked-src");
    EXPECT_EQ(stored_text(config, "destination_folder"), "/usb");
}

}  // namespace
}  // namespace salvadex
