// salvadex-backup as a user meets it: its arguments, its refusals, the two kinds of run, the
// record it leaves, and a stop with Ctrl+C.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/tool_runner.h"
#include "engine/engine_fixture.h"
#include "settings/config_store.h"

namespace salvadex::e2e {
namespace {

using test::snapshot_tree;

// A tool of its own in a temporary folder, with a source and a destination beside it.
struct Sandbox {
    // The record of a user who chose these folders in the window.
    Json record_with(const std::string& source_text, const std::string& dest_text) const {
        Json r = default_record();
        r["source_folder"] = source_text;
        r["destination_folder"] = dest_text;
        return r;
    }
    void configure() const { tool.write_config(record_with(source.string(), dest.string())); }

    TempFolder tmp{"salvadex-e2e-cli"};
    ToolInstall tool{tmp.path()};
    fs::path source = tmp.path() / "source";
    fs::path dest = tmp.path() / "dest";
};

class HeadlessTool : public ::testing::Test, public Sandbox {};

TEST_F(HeadlessTool, HelpIsPrintedOnStandardOutputAndUnknownArgumentsAreRefused) {
    for (const char* help : {"--help", "-h"}) {
        const RunResult r = tool.run({help});
        EXPECT_EQ(r.exit_code, 0) << help;
        EXPECT_NE(r.out.find("Uso: salvadex-backup [--incrementale]"), std::string::npos) << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    for (std::vector<std::string> args : {std::vector<std::string>{"--incremental"},
                                          std::vector<std::string>{"--incrementale", "--incrementale"},
                                          std::vector<std::string>{"extra"}}) {
        const RunResult r = tool.run(args);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find("Uso: salvadex-backup"), std::string::npos) << r.err;
    }
    // Neither kind of call looked for a configuration, let alone wrote one.
    EXPECT_FALSE(fs::exists(tool.config_file()));
}

// Every way the set-up can be unusable: exit 2, a message on stderr, nothing run, the
// configuration file left exactly as it was.
TEST_F(HeadlessTool, BadSetUpExitsTwoWithoutRunningOrTouchingTheConfiguration) {
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> prepare;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no configuration file", [](Sandbox&) {}, "file di configurazione non trovato"},
        {"configuration cut off",
         [](Sandbox& t) { write_text(t.tool.config_file(), "{\n    \"source_folder\": \"/x\",\n"); },
         "non è utilizzabile"},
        {"configuration is an array", [](Sandbox& t) { write_text(t.tool.config_file(), "[1, 2]"); },
         "non è un oggetto JSON"},
        {"source blank", [](Sandbox& t) { t.tool.write_config(t.record_with(" \t ", t.dest.string())); },
         "Configura prima le cartelle sorgente e destinazione"},
        {"destination empty", [](Sandbox& t) { t.tool.write_config(t.record_with(t.source.string(), "")); },
         "Configura prima le cartelle sorgente e destinazione"},
        {"source missing",
         [](Sandbox& t) {
             t.tool.write_config(t.record_with((t.tmp.path() / "gone").string(), t.dest.string()));
         },
         "La cartella sorgente non esiste"},
        {"source is a file",
         [](Sandbox& t) {
             write_text(t.tmp.path() / "plain.txt", "x");
             t.tool.write_config(t.record_with((t.tmp.path() / "plain.txt").string(), t.dest.string()));
         },
         "La sorgente non è una cartella"},
        {"destination cannot be made",
         [](Sandbox& t) {
             write_text(t.tmp.path() / "blocker", "x");
             t.tool.write_config(t.record_with(t.source.string(), (t.tmp.path() / "blocker" / "dest").string()));
         },
         "Impossibile creare la cartella di destinazione"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox t;
        write_text(t.source / "a.txt", "a");
        c.prepare(t);
        const bool had_config = fs::exists(t.tool.config_file());
        const std::string before = t.tool.config_bytes();

        for (const char* mode : {"", "--incrementale"}) {
            const RunResult r = mode[0] ? t.tool.run({mode}) : t.tool.run({});
            EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_EQ(fs::exists(t.tool.config_file()), had_config);
            EXPECT_EQ(t.tool.config_bytes(), before);
            EXPECT_TRUE(backup_folders(t.dest).empty());
        }
    }
}

// The main button's run: a new backup folder with everything, the start writes of the button,
// and none of the window's countdown keys.
TEST_F(HeadlessTool, DefaultRunMakesANewFolderAndLeavesTheWindowsCountdownKeysAlone) {
    write_text(source / "b.txt", "bee");
    write_text(source / "a" / "1.txt", "one");
    fs::create_directories(source / "c");
    const fs::path old_folder = dest / "backup_20200101_000000";
    write_text(old_folder / "old.txt", "old");

    Json r = record_with(source.string(), dest.string());
    r["current_backup_folder"] = old_folder.string();
    r["is_first_backup"] = false;
    r["last_backup"] = "2020-01-01T00:00:00";
    r["last_backup_folder_creation"] = "2020-01-01T00:00:00";
    r["backup_paused"] = true;
    // What a window left behind; a run without the window has no say in these.
    r["backup_running"] = true;
    r["backup_scheduled"] = true;
    r["timer_start_time"] = "2020-01-01T00:05:00";
    r["backup_interrupted_by_restart"] = true;
    tool.write_config(r);

    const RunResult run = tool.run({});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::smatch m;
    const std::string last = run.last_line();
    ASSERT_TRUE(std::regex_match(last, m, std::regex(R"(Nuova cartella backup creata! 4 elementi copiati in (backup_\d{8}_\d{6}))")))
        << last;
    const fs::path made = dest / m[1].str();
    EXPECT_EQ(snapshot_tree(made.string()), snapshot_tree(source.string()));
    EXPECT_TRUE(fs::exists(old_folder / "old.txt"));  // limit 3: the older folder stays

    const Json after = tool.read_config();
    EXPECT_EQ(after["current_backup_folder"], made.string());
    EXPECT_EQ(after["is_first_backup"], false);
    EXPECT_EQ(after["force_new_backup_folder"], false);
    EXPECT_EQ(after["backup_paused"], false);
    EXPECT_NE(after["last_backup"], "2020-01-01T00:00:00");
    // The window's tray tells it after a restart, read from the same file.
    ASSERT_TRUE(after.contains("last_successful_backup"));
    EXPECT_EQ(after["last_successful_backup"], after["last_backup"]);
    for (const char* key : {"backup_running", "backup_scheduled", "timer_start_time", "backup_interrupted_by_restart",
                            "source_folder", "destination_folder"}) {
        EXPECT_EQ(after[key], r[key]) << key;
    }
}

// The countdown's run: the new-folder decision chooses between updating the current folder
// and making a new one once the interval has passed.
TEST_F(HeadlessTool, IncrementaleUpdatesTheCurrentFolderWithinTheIntervalAndMakesANewOneAfterIt) {
    write_text(source / "b.txt", "bee");
    write_text(source / "a" / "1.txt", "one");
    // The folder texts as typed, with blanks around them.
    tool.write_config(record_with("  " + source.string() + "\t", dest.string() + " "));
    ASSERT_EQ(tool.run({}).exit_code, 0);
    const std::string current = tool.read_config()["current_backup_folder"];

    // File times come from the kernel's coarse clock, which may trail the run's recorded end by
    // a clock tick; an edit that soon after a run would look older than the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_text(source / "a" / "1.txt", "one, edited");
    RunResult run = tool.run({"--incrementale"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.last_line(),
              "Backup incrementale completato! 1 elementi aggiornati in " + fs::path(current).filename().string());
    EXPECT_EQ(backup_folders(dest).size(), 1u);
    EXPECT_EQ(snapshot_tree(current), snapshot_tree(source.string()));
    EXPECT_EQ(tool.read_config()["current_backup_folder"], current);

    // The current folder was made long ago: the interval has passed. (Its name moves back too,
    // or a new folder within the same second would take the same name.)
    const fs::path long_ago = dest / "backup_20200101_000000";
    fs::rename(current, long_ago);
    Json r = tool.read_config();
    r["current_backup_folder"] = long_ago.string();
    r["last_backup_folder_creation"] = "2020-01-01T00:00:00";
    tool.write_config(r);
    run = tool.run({"--incrementale"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.last_line().find("Nuova cartella backup creata! 3 elementi copiati in backup_"), std::string::npos)
        << run.last_line();
    EXPECT_EQ(backup_folders(dest).size(), 2u);
    const std::string newer = tool.read_config()["current_backup_folder"];
    EXPECT_NE(newer, long_ago.string());
    EXPECT_EQ(snapshot_tree(newer), snapshot_tree(source.string()));
}

// Ctrl+C (or a service manager's SIGTERM) stops the run between items, as the window's stop
// does: exit 1, the stop report last, and the record as the program keeps it after a stop.
TEST_F(HeadlessTool, InterruptOrTerminateStopsTheRunBetweenItems) {
    for (int folder = 0; folder < 20; ++folder)
        for (int file = 0; file < 200; ++file)
            write_text(source / ("d" + std::to_string(folder)) / ("f" + std::to_string(file)), "");
    configure();
    const fs::path out_file = tmp.path() / "tool.out";

    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const pid_t pid = tool.start({});
        // Stop as soon as the run shows its first progress, well before its 4000 files are copied.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (file_text(out_file).find('%') == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, sig);
        const RunResult run = tool.wait(pid);
        ASSERT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_EQ(run.last_line(), "Backup fermato dall'utente");

        // The stopped run's folder is the current one, as the program records a stop.
        const Json after = tool.read_config();
        ASSERT_TRUE(after["current_backup_folder"].is_string());
        const std::string partial = after["current_backup_folder"];
        EXPECT_TRUE(fs::is_directory(partial));
        EXPECT_EQ(after["is_first_backup"], false);
        EXPECT_LT(snapshot_tree(partial).size(), snapshot_tree(source.string()).size());
        EXPECT_EQ(after["backup_running"], false);
        EXPECT_EQ(after["timer_start_time"], nullptr);
    }
}

}  // namespace
}  // namespace salvadex::e2e
