// The recovery commands of salvadex-backup end to end: two real runs make two backup folders,
// then --versioni, --cerca and --recupera work on them while the window program holds the
// configuration, and no backup folder changes.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/tool_runner.h"
#include "engine/engine_fixture.h"
#include "settings/config_owner.h"
#include "settings/config_store.h"

namespace salvadex::e2e {
namespace {

using test::snapshot_tree;

// Builds a history in which the two backups differ, then runs the tool's recovery options against
// it and checks exit codes, messages and restored files. SetUp() backs up note.txt and Gone.txt,
// changes the first, deletes the second and backs up again, so Gone.txt exists in the older folder
// alone. It then takes a snapshot of both folders, and TearDown() compares them after each test,
// so a recovery command that writes into a backup fails whichever test ran it. The temporary
// folder is declared before the members built from its path, because members are initialized in
// that order.
class RecoveryCli : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(source / "docs" / "note.txt", "old words");
        write_text(source / "docs" / "Gone.txt", "deleted later");
        Json r = default_record();
        r["source_folder"] = source.string();
        r["destination_folder"] = dest.string();
        tool.write_config(r);
        ASSERT_EQ(tool.run({}).exit_code, 0);
        // Backup folders are named to the second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        write_text(source / "docs" / "note.txt", "new words of today");
        fs::remove(source / "docs" / "Gone.txt");
        ASSERT_EQ(tool.run({}).exit_code, 0);
        const auto folders = backup_folders(dest);
        // A failure here skips the test body, and the indexing below relies on exactly two
        // folders, oldest first.
        ASSERT_EQ(folders.size(), 2u);
        older = folders[0].filename().string();
        newer = folders[1].filename().string();
        for (const fs::path& f : folders) before[f.filename().string()] = snapshot_tree(f.string());
    }
    void TearDown() override {
        for (const auto& [name, snap] : before) EXPECT_EQ(snapshot_tree((dest / name).string()), snap) << name;
    }

    TempFolder tmp{"salvadex-e2e-recover"};
    ToolInstall tool{tmp.path()};
    fs::path source = tmp.path() / "source";
    fs::path dest = tmp.path() / "dest";
    std::string older, newer;
    std::map<std::string, test::TreeSnapshot> before;
};

TEST_F(RecoveryCli, VersionsSearchAndRecoveryWhileTheWindowHoldsTheConfiguration) {
    // Held until the end of the test, so every command below runs while another owner has the
    // configuration.
    ConfigOwner window(tool.config_file(), ConfigOwner::Kind::window);
    ASSERT_TRUE(window.held());

    RunResult r = tool.run({"--versioni", "docs/note.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // rfind with position 0 tests for a prefix: the newest version must come first, and the older
    // one starts a later line. The sizes tell them apart, 18 bytes for the new text and 9 for the
    // old.
    EXPECT_EQ(r.out.rfind(newer + "\t18 byte\t", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n" + older + "\t9 byte\t"), std::string::npos) << r.out;
    // An absolute path inside the source is accepted too, and the message names it relative to the
    // source.
    r = tool.run({"--versioni", (source / "docs" / "nothing.txt").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Nessuna cartella di backup contiene docs/nothing.txt."), std::string::npos) << r.err;

    // The search ignores case. Each result line has the path, a tab, then the folders that hold
    // it, newest first.
    r = tool.run({"--cerca", "gONE"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "docs/Gone.txt\t" + older + "\n");
    r = tool.run({"--cerca", "TXT"});
    EXPECT_EQ(r.out, "docs/Gone.txt\t" + older + "\ndocs/note.txt\t" + newer + " " + older + "\n");
    r = tool.run({"--cerca", "zzz"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.empty());

    // Without --da the file is found in the older folder, although the newest backup no longer has
    // it.
    r = tool.run({"--recupera", "docs/Gone.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.last_line(), "Recupero completato: 1 elementi recuperati, 0 già presenti, 0 salvati con un nuovo nome");
    EXPECT_EQ(file_text(source / "docs" / "Gone.txt"), "deleted later");

    // Rebuilds the name given to a copy placed beside an existing file, from the digits of the
    // folder name: backup_20000101_000000 would give "note (backup 2000-01-01 00.00.00).txt".
    const std::string beside = "note (backup " + older.substr(7, 4) + "-" + older.substr(11, 2) + "-" +
                               older.substr(13, 2) + " " + older.substr(16, 2) + "." + older.substr(18, 2) + "." +
                               older.substr(20, 2) + ").txt";
    // The first round saves the old text under the new name, because note.txt now differs. The
    // second finds that copy already there and counts it as present instead of adding another.
    for (int round = 0; round < 2; ++round) {
        r = tool.run({"--recupera", "docs/note.txt", "--da", older});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.last_line(), round == 0 ? "Recupero completato: 0 elementi recuperati, 0 già presenti, 1 salvati con un nuovo nome"
                                            : "Recupero completato: 0 elementi recuperati, 1 già presenti, 0 salvati con un nuovo nome");
    }
    EXPECT_EQ(file_text(source / "docs" / beside), "old words");
    EXPECT_EQ(file_text(source / "docs" / "note.txt"), "new words of today");

    const fs::path chosen = tmp.path() / "chosen";
    fs::create_directories(chosen);
    // With --in the path below the source is kept, so the file lands in chosen/docs and not
    // directly in chosen.
    r = tool.run({"--recupera", "docs", "--da", older, "--in", chosen.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(file_text(chosen / "docs" / "Gone.txt"), "deleted later");
}

TEST_F(RecoveryCli, NothingCanBeDoneExitsTwoAndAFailedItemExitsOne) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // These requests are refused as a whole, hence exit code 2. An unknown file also gives 2 with
    // --recupera, while --versioni answers 1 for it.
    const std::vector<Case> cases = {
        {{"--recupera", "../x"}, "\"..\""},
        {{"--recupera", "/etc/passwd"}, "fuori dalla cartella sorgente"},
        {{"--recupera", "docs/none.txt"}, "Nessuna cartella di backup contiene docs/none.txt."},
        {{"--recupera", "docs/note.txt", "--da", "backup_20000101_000000"}, "non esiste in questa destinazione"},
        {{"--versioni", "a\nb"}, "a capo"},
        {{"--cerca", ""}, "indica una parte di nome"},
        {{"--versioni"}, "manca il valore di --versioni"},
        {{"--cerca", "x", "--da", "y"}, "--da vale solo con --recupera"},
        {{"--recupera", "a", "--cerca", "b"}, "in conflitto"},
    };
    for (const Case& c : cases) {
        const RunResult r = tool.run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A link where the folder is needed: that item fails, the run says so and exits 1.
    fs::remove_all(source / "docs");
    // The real folder has to go first, since a link cannot be created over an existing path. The
    // link leads to the temporary folder, so a recovery that followed it would write note.txt
    // there, which the last check of this part rules out.
    fs::create_directory_symlink(tmp.path(), source / "docs");
    const RunResult r = tool.run({"--recupera", "docs/note.txt"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.last_line().rfind("Recupero completato con errori: 1 elementi non recuperati, ad esempio docs", 0), 0u)
        << r.out;
    EXPECT_FALSE(fs::exists(tmp.path() / "note.txt"));

    const RunResult help = tool.run({"--help"});
    for (const char* word : {"--versioni PERCORSO", "--cerca TESTO", "--recupera PERCORSO", "--da", "--in CARTELLA"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace salvadex::e2e
