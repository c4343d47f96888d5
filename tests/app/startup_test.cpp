// Start at login through the window: what the controller finds in the autostart entry at
// start-up, and what one press of the switch then does (boxes, caption, stored flag, entry, log).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "desktop/autostart.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::DialogCall;
using test::TempDir;

const QString kOn = QString::fromUtf8(captions::startup_on);
const QString kOff = QString::fromUtf8(captions::startup_off);
const QString kEnableFailed =
    QStringLiteral("Impossibile abilitare l'avvio automatico.\nVerifica i permessi di amministratore.");

// `rfind` with position 0 can match only at the very start, so this is a prefix test: a line that
// holds the text further in does not count. An empty list gives false.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// What must stand at the entry's path after the press: `ours` is an entry whose command is exactly
// the quoted executable path, `unchanged` is the same content as before or still the folder,
// `missing` is nothing at all.
enum class After { ours, unchanged, missing };

// One row of the table below. Rows are filled by position, so a field added or moved here must be
// added or moved in every row of `kCases`. Paths are written as marks because the executable lives
// in a temporary folder known only when the row runs.
struct EntryCase {
    const char* name;
    // The entry before start-up: nullopt = none; "<dir>" = a folder in its place. {exe} and
    // {EXE} stand for the executable's path and the same path in capitals.
    std::optional<std::string> entry;
    // A space in this name matters: the same unquoted entry counts as on under "MyApps" and as off
    // under "My Apps".
    const char* exe_folder;  // the folder holding the executable
    bool locked;        // the autostart folder cannot be changed (chattr +i)
    bool exe_missing;   // nothing at the executable's path
    // At start-up.
    bool on;
    // With nullptr the log, icon lines aside, must be empty, which is stricter than lacking one
    // particular line.
    const char* load_log;  // a line that must start the log, or nullptr for none
    // One press of the switch.
    const char* box_kind;
    QString box_title;
    QString box_text;
    bool on_after;
    After entry_after;
    // Passed through `expand` and compared as a prefix, so a row can stop before the part of the
    // line that varies, such as the system's error text.
    const char* press_log;  // the line (start) the press writes
};

// Works on its own copy of the text. With exe "/tmp/x/salvadex", "{EXE}" becomes
// "/TMP/X/SALVADEX". Each search restarts at the beginning of the text, so the path must not
// contain a mark itself or the loop would not end.
std::string expand(std::string text, const std::string& exe) {
    std::string upper = exe;
    // The lambda takes unsigned char because `toupper` is undefined for negative values, which
    // bytes above 127 would give where char is signed.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    for (const auto& [mark, with] : {std::pair<std::string, std::string>{"{exe}", exe}, {"{EXE}", upper}}) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), with);
    }
    return text;
}

// `extra` follows the Exec line inside the same group and has to bring its own line end, as
// "Hidden=true\n" does.
std::string entry_text(const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=Salvadex\nExec=" + exec + "\n" + extra;
}

const QString kEnabled = QStringLiteral("Avvio automatico con Windows abilitato!");
const QString kDisabled = QStringLiteral("Avvio automatico con Windows disabilitato!");
const QString kTitle = QStringLiteral("Avvio Automatico");
const QString kError = QStringLiteral("Errore");
const QString kDisableFailed = QStringLiteral("Impossibile disabilitare l'avvio automatico");
// Expected in the rows that start on: the harness stores false for every row, so an entry found
// valid always disagrees with the stored flag.
constexpr const char* kSyncOn = "Sincronizzazione startup: config=False, registry=True";

// An entry that exists may still count as off: another program's path, added arguments, other
// capitals, or a key that disables it. In those rows the press enables, replacing the entry with
// ours, instead of deleting it. The failure rows keep the state they started with.
const EntryCase kCases[] = {
    {"missing", std::nullopt, "MyApps", false, false, false, nullptr,
     "info", kTitle, kEnabled, true, After::ours, "Avvio automatico abilitato: \"{exe}\""},
    {"ours", entry_text("\"{exe}\""), "MyApps", false, false, true, kSyncOn,
     "info", kTitle, kDisabled, false, After::missing, "Avvio automatico disabilitato"},
    {"ours unquoted", entry_text("{exe}"), "MyApps", false, false, true, kSyncOn,
     "info", kTitle, kDisabled, false, After::missing, "Avvio automatico disabilitato"},
    {"ours unquoted, path with a space", entry_text("{exe}"), "My Apps", false, false, false, nullptr,
     "info", kTitle, kEnabled, true, After::ours, "Avvio automatico abilitato: \"{exe}\""},
    {"another program's", entry_text("\"/opt/other/salvadex\""), "MyApps", false, false, false, nullptr,
     "info", kTitle, kEnabled, true, After::ours, "Avvio automatico abilitato: "},
    {"path with arguments", entry_text("\"{exe}\" --minimized"), "MyApps", false, false, false, nullptr,
     "info", kTitle, kEnabled, true, After::ours, "Avvio automatico abilitato: "},
    {"other letter case", entry_text("\"{EXE}\""), "MyApps", false, false, false, nullptr,
     "info", kTitle, kEnabled, true, After::ours, "Avvio automatico abilitato: "},
    {"Hidden=true", entry_text("\"{exe}\"", "Hidden=true\n"), "MyApps", false, false, false, nullptr,
     "info", kTitle, kEnabled, true, After::ours, "Avvio automatico abilitato: "},
    {"X-GNOME-Autostart-enabled=false", entry_text("\"{exe}\"", "X-GNOME-Autostart-enabled=false\n"), "MyApps", false, false,
     false, nullptr, "info", kTitle, kEnabled, true, After::ours, "Avvio automatico abilitato: "},
    {"executable gone", std::nullopt, "MyApps", false, true, false, nullptr,
     "error", kError, kEnableFailed, false, After::missing, "Errore: il percorso dell'applicazione non esiste: {exe}"},
    {"unreadable entry", "<dir>", "MyApps", false, false, false, "Errore nel controllare l'avvio automatico: ",
     "error", kError, kEnableFailed, false, After::unchanged, "Errore nell'abilitare l'avvio automatico: "},
    {"unwritable folder, off", std::nullopt, "MyApps", true, false, false, nullptr,
     "error", kError, kEnableFailed, false, After::missing, "Errore nell'abilitare l'avvio automatico: "},
    {"unwritable folder, on", entry_text("\"{exe}\""), "MyApps", true, false, true, kSyncOn,
     "error", kError, kDisableFailed, true, After::unchanged, "Errore nel disabilitare l'avvio automatico: "},
};

// Each row prepares the autostart folder, builds the controller, checks what it found, presses the
// switch once, then compares box, caption, flag, log and entry with the row.
TEST(StartAtLogin, EntryCasesAtStartUpAndOnePress) {
    std::vector<std::string> not_run;
    for (const EntryCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::autostart_folder();
        // The rows share one autostart folder, so an entry left by the row before would otherwise
        // be taken for this row's starting state.
        fs::remove_all(folder);
        TempDir bin;
        const fs::path exe_file = bin / c.exe_folder / "salvadex";
        const std::string exe = exe_file.string();
        auto options = test::login_exe(exe_file, false);
        // Has to come after `login_exe`, so that nothing is left at the path whatever that call
        // put there.
        if (c.exe_missing) fs::remove(exe_file);

        fs::create_directories(folder);
        // A missing entry compares unequal to "<dir>" and also fails the next test, so nothing is
        // written for it.
        if (c.entry == "<dir>") fs::create_directories(test::autostart_entry());
        else if (c.entry) test::write_file(test::autostart_entry(), expand(*c.entry, exe));
        // Empty means no entry or a folder in its place; the `unchanged` check below uses this to
        // choose between comparing text and looking for a directory.
        const std::string before = c.entry && *c.entry != "<dir>" ? test::read_file(test::autostart_entry()) : "";
        // Declared after the entry is written, since a locked folder would refuse it, and outside
        // the harness's block, so it outlives the controller yet ends before the next row clears
        // the folder.
        test::Immutable lock(folder);
        // `set` is called only for locked rows. A failure skips just this row; the others still
        // run, and the skip is reported at the end.
        if (c.locked && !lock.set()) {
            not_run.push_back(c.name);
            continue;
        }

        {
            AppHarness h(Json{{"startup_enabled", false}}, system_now, nullptr, options);
            // Four views of one state must agree: the entry on disk, the controller's variable,
            // the caption and the stored flag.
            EXPECT_EQ(h->is_startup_enabled(), c.on);
            EXPECT_EQ(h->startup_var(), c.on);
            EXPECT_EQ(h->window().startup_btn->text(), c.on ? kOn : kOff);
            EXPECT_EQ(h.stored()["startup_enabled"], c.on) << "the stored flag follows the entry";
            const std::vector<std::string> load_log = h.log_lines_but_icons();
            // The message after `<<` is evaluated only when the check fails, so `front()` is never
            // called on an empty list.
            if (c.load_log) EXPECT_TRUE(has_line_starting(load_log, c.load_log));
            else EXPECT_TRUE(load_log.empty()) << load_log.front();

            // The box comes first: while it is up, caption and stored flag are still the old ones.
            std::optional<QString> caption_during;
            // Both stay empty if no box appears, and the comparisons after the click then fail
            // instead of passing on a default value.
            std::optional<Json> stored_during;
            h.dialogs().while_shown = [&](const DialogCall&) {
                caption_during = h->window().startup_btn->text();
                stored_during = h.stored()["startup_enabled"];
            };
            // Lines from this index on belong to the press: with one start-up line already logged,
            // they begin at index 1.
            const size_t logged = h.log_lines_but_icons().size();
            h->window().startup_btn->click();

            // Stops the whole test, not just the row, because the next line indexes the first
            // call.
            ASSERT_EQ(h.dialogs().calls.size(), 1u);
            const DialogCall& box = h.dialogs().calls[0];
            EXPECT_EQ(box.kind, c.box_kind);
            EXPECT_EQ(box.title, c.box_title);
            EXPECT_EQ(box.text, c.box_text);
            EXPECT_EQ(caption_during, c.on ? kOn : kOff);
            EXPECT_EQ(stored_during, Json(c.on));

            EXPECT_EQ(h->startup_var(), c.on_after);
            EXPECT_EQ(h->window().startup_btn->text(), c.on_after ? kOn : kOff);
            EXPECT_EQ(h.stored()["startup_enabled"], c.on_after);
            const std::vector<std::string> lines = h.log_lines_but_icons();
            const std::vector<std::string> press(lines.begin() + long(logged), lines.end());
            EXPECT_TRUE(has_line_starting(press, expand(c.press_log, exe)))
                << (press.empty() ? std::string("no line") : press.back());

            switch (c.entry_after) {
                case After::ours: {
                    // Reads the entry directly, apart from the controller, and requires the exact
                    // quoted path. The controller must then recognise what it wrote as its own.
                    const AutostartValue value = read_autostart_value(folder.string(), "Salvadex");
                    ASSERT_EQ(value.kind, AutostartValue::Kind::text);
                    EXPECT_EQ(value.text, "\"" + exe + "\"");
                    EXPECT_TRUE(h->is_startup_enabled());
                    break;
                }
                case After::unchanged:
                    if (!before.empty()) EXPECT_EQ(test::read_file(test::autostart_entry()), before);
                    else EXPECT_TRUE(fs::is_directory(test::autostart_entry()));
                    break;
                case After::missing:
                    EXPECT_FALSE(fs::exists(test::autostart_entry()));
                    break;
            }
        }
    }
    // Done before the skip, which returns from the test. Failures already recorded by rows that
    // ran still make the test fail.
    fs::remove_all(test::autostart_folder());
    if (!not_run.empty()) GTEST_SKIP() << "chattr +i is not available here: " << not_run.size() << " cases not run";
}

// The opposite disagreement to the table's: the flag says on and there is no entry. The entry wins
// again, and the flag is already corrected when construction ends, before `start_up` runs.
TEST(StartAtLogin, StoredFlagWithoutEntryIsSyncedAtStartUp) {
    TempDir bin;
    AppHarness h(Json{{"startup_enabled", true}}, system_now, nullptr, test::login_exe(bin / "salvadex", false));
    const std::vector<std::string> lines = h.log_lines_but_icons();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Sincronizzazione startup: config=True, registry=False");
    EXPECT_EQ(h.stored()["startup_enabled"], false);
    EXPECT_FALSE(h->startup_var());
    EXPECT_EQ(h->window().startup_btn->text(), kOff);
    // The start-up sequence reads the synced flag: no "started with Windows" text.
    h->start_up();
    EXPECT_NE(h->status_text(), "App avviata automaticamente con Windows");
}

// With flag and entry both on, neither editing the destination nor closing may turn the stored
// flag off.
TEST(StartAtLogin, RegisteredStateIsKeptByEverySave) {
    TempDir bin;
    TempDir data;
    AppHarness h(Json{{"startup_enabled", true}}, system_now, nullptr, test::login_exe(bin / "salvadex", true));
    EXPECT_TRUE(h.log_lines_but_icons().empty()) << "entry and stored flag agree";
    h->window().dest_entry->setText(QString::fromStdString((data / "dst").string()));
    EXPECT_EQ(h.stored()["startup_enabled"], true);
    h->on_closing();
    EXPECT_EQ(h.stored()["startup_enabled"], true);
}

TEST(StartAtLogin, SwitchingOnAndOffAgainRoundTrips) {
    TempDir bin;
    fs::remove_all(test::autostart_folder());
    // Space, dollar, backtick and double quote all have special meaning in an Exec value. If the
    // entry written were not read back as the same path, the second toggle would enable again
    // instead of disabling.
    AppHarness h(std::nullopt, system_now, nullptr, test::login_exe(bin / "a b $x `y` \"z\"" / "salvadex", false));
    h->toggle_startup();
    EXPECT_TRUE(h->startup_var());
    EXPECT_TRUE(h->is_startup_enabled());
    h->toggle_startup();
    EXPECT_FALSE(h->startup_var());
    EXPECT_FALSE(fs::exists(test::autostart_entry()));
    ASSERT_EQ(h.dialogs().calls.size(), 2u);
    EXPECT_EQ(h.dialogs().calls[0].text, kEnabled);
    EXPECT_EQ(h.dialogs().calls[1].text, kDisabled);
    // Deleting when nothing is there: success, without a line.
    const size_t logged = h.log_lines_but_icons().size();
    EXPECT_TRUE(h->disable_startup());
    EXPECT_EQ(h.log_lines_but_icons().size(), logged);
}

// A failure nothing above handles: logged, and shown in its own box.
TEST(StartAtLogin, UnexpectedFailureOfTheSwitchIsShown) {
    TempDir bin;
    fs::remove_all(test::autostart_folder());
    AppHarness h(std::nullopt, system_now, nullptr, test::login_exe(bin / "salvadex", false));
    bool thrown = false;
    // `exchange` returns the old value, so only the first box throws. The second, which reports
    // the failure, can then be shown, and both are counted in `calls`.
    h.dialogs().while_shown = [&](const DialogCall&) {
        if (!std::exchange(thrown, true)) throw std::runtime_error("finestra non disponibile");
    };
    h->window().startup_btn->click();
    ASSERT_EQ(h.dialogs().calls.size(), 2u);
    EXPECT_EQ(h.dialogs().calls[1].kind, "error");
    EXPECT_EQ(h.dialogs().calls[1].title, kError);
    EXPECT_EQ(h.dialogs().calls[1].text, "Errore imprevisto: finestra non disponibile");
    EXPECT_TRUE(has_line_starting(h.log_lines_but_icons(), "Errore nel toggle startup: finestra non disponibile"));
    EXPECT_FALSE(h->startup_var()) << "the box came first, so nothing after it was done";
}

TEST(StartAtLogin, NamesOfThePlace) {
    TempDir bin;
    AppHarness h(std::nullopt, system_now, nullptr, test::login_exe(bin / "salvadex", false));
    EXPECT_EQ(h->get_app_name(), "Salvadex");
    EXPECT_EQ(fs::path(h->get_startup_key_path()), test::autostart_folder());
    EXPECT_EQ(h->get_app_path(), (bin / "salvadex").string());
    // The same rule as the "path with arguments" row, asked directly: the quoted path alone is
    // accepted, and anything after it makes the entry not ours.
    EXPECT_TRUE(h->_is_valid_startup_path("\"" + (bin / "salvadex").string() + "\""));
    EXPECT_FALSE(h->_is_valid_startup_path("\"" + (bin / "salvadex").string() + "\" -x"));
}

}  // namespace
}  // namespace salvadex
