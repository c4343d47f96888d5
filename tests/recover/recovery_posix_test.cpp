// Recovery from backup folders made by real runs: into the source and into a chosen folder, with
// what stands in the way there, and never a change in any backup folder.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "recover/recovery.h"
#include "recover_fixture.h"

namespace salvadex::test {
namespace {

using namespace salvadex::recover;

// Runs recoveries over two real backup folders and checks three things: the report, the files that
// appear, and that the backup folders stay as they were. SetUp gives the folders one file that
// differs between them, one that only the older holds and one that is the same in both, then takes
// a snapshot. The tests go through recover(), or straight to recover_item when they need a setup
// or request of their own. TearDown compares the folders with the snapshot after every test, so a
// test that makes a further backup here would fail there.
class RecoveryTest : public RecoverFixture {
public:
    void SetUp() override {
        write_file("docs/note.txt", "old words", 1'700'000'000LL * kSec);
        write_file("docs/sub/deep.txt", "deep", 1'700'000'001LL * kSec);
        write_file("docs/gone.txt", "deleted later", 1'700'000'002LL * kSec);
        ::chmod((source + "/docs/note.txt").c_str(), 0640);
        // Must follow the writing of deep.txt, since adding an entry to a folder renews the
        // folder's time. It must also come before the first backup, which is where later tests get
        // this time from.
        set_times_ns(source + "/docs/sub", 1'600'000'000LL * kSec);
        first = backup_on(1, 10);
        // From here the folders differ: note.txt has other words and another time, gone.txt is in
        // the first only, and sub/deep.txt is the same in both.
        write_file("docs/note.txt", "new words of today", 1'700'000'500LL * kSec);
        fs::remove(source + "/docs/gone.txt");
        second = backup_on(8, 10);
        before = backups_now();
    }
    // GoogleTest calls this even when the test body skipped or ended at a failed ASSERT, so the
    // comparison is made then too.
    void TearDown() override { EXPECT_EQ(backups_now(), before) << "a backup folder changed"; }

    // An empty rel asks for the whole source, an empty from for the newest folder holding the
    // item, and an empty into for recovery back into the source. The setup is built afresh on each
    // call.
    RecoverReport recover(const std::string& rel, const std::string& from = "", const std::string& into = "",
                          const WorkHooks& hooks = {}) {
        return recover_item(setup(), {rel, from, into}, hooks);
    }

    std::string first, second;
    std::map<std::string, TreeSnapshot> before;
};

TEST_F(RecoveryTest, AnOlderVersionGoesBesideTodaysFileAndTwiceIsAlreadyThere) {
    const RecoverReport r = recover("docs/note.txt", first);
    EXPECT_EQ(r.result, RecoverReport::Result::done);
    // The three counts are kept apart: an older version saved beside today's file counts as
    // renamed, not as recovered.
    EXPECT_EQ(r.message, "Recupero completato: 0 elementi recuperati, 0 già presenti, 1 salvati con un nuovo nome");
    EXPECT_EQ(read_file(source + "/docs/note.txt"), "new words of today");
    // The date comes from the folder's name: backup_20261201_100000 gives "2026-12-01 10.00.00",
    // placed before the extension.
    const std::string beside = source + "/docs/note (backup 2026-12-01 10.00.00).txt";
    EXPECT_EQ(read_file(beside), "old words");
    // Time and permission bits must be those of the file in the backup, not those of a file made
    // just now.
    const struct stat st = lstat_or_throw(beside);
    EXPECT_EQ(stat_mtime_ns(st), 1'700'000'000LL * kSec);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The copy made by the first call already holds these words under the beside name, so the
    // second call counts it as present instead of making a copy numbered 2.
    const RecoverReport again = recover("docs/note.txt", first);
    EXPECT_EQ(again.message, "Recupero completato: 0 elementi recuperati, 1 già presenti, 0 salvati con un nuovo nome");

    // That name taken by yet another file: the next number.
    write_file("docs/note (backup 2026-12-01 10.00.00).txt", "mine", -1);
    // The beside name now holds "mine", which differs from "old words", so the recovery has to
    // step to the next number and leave that file alone.
    recover("docs/note.txt", first);
    EXPECT_EQ(read_file(source + "/docs/note (backup 2026-12-01 10.00.00) 2.txt"), "old words");
    EXPECT_EQ(read_file(beside), "mine");

    // The newest version is today's file: nothing to do.
    EXPECT_EQ(recover("docs/note.txt").message,
              "Recupero completato: 0 elementi recuperati, 1 già presenti, 0 salvati con un nuovo nome");
}

TEST_F(RecoveryTest, AFolderIsMergedWithoutDeletingNewerFilesAndMadeFoldersGetTheirTimes) {
    // With sub gone from the source, the recovery has to make the folder itself, which is what
    // puts its time to the test below.
    fs::remove_all(source + "/docs/sub");
    // Not in any backup: a merge that made the folder equal to the backup would delete it.
    write_file("docs/newer.txt", "made after every backup");
    const RecoverReport r = recover("docs", first);
    EXPECT_EQ(r.result, RecoverReport::Result::done) << r.message;
    // docs and note.txt there (note differs: beside), sub and deep made, gone.txt back.
    EXPECT_EQ(r.message, "Recupero completato: 3 elementi recuperati, 1 già presenti, 1 salvati con un nuovo nome");
    EXPECT_EQ(read_file(source + "/docs/newer.txt"), "made after every backup");
    EXPECT_EQ(read_file(source + "/docs/gone.txt"), "deleted later");
    EXPECT_EQ(read_file(source + "/docs/sub/deep.txt"), "deep");
    // Holds only if the folder's time is set after deep.txt is put in it, as writing the file
    // would renew it.
    EXPECT_EQ(stat_mtime_ns(lstat_or_throw(source + "/docs/sub")), 1'600'000'000LL * kSec);
    // Names starting with ".salvadex-" must not remain anywhere in the source once the recovery
    // ends; rfind with position 0 matches only at the start of the name.
    for (const auto& e : fs::recursive_directory_iterator(source))
        EXPECT_EQ(e.path().filename().string().rfind(".salvadex-", 0), std::string::npos) << e.path();
}

TEST_F(RecoveryTest, ALinkInTheWayStopsThatItemOnlyAndNothingIsWrittenThroughIt) {
    const std::string outside = root + "/outside";
    // Starts empty, so a single entry found here later means something was written through the
    // link.
    fs::create_directories(outside);
    fs::remove_all(source + "/docs/sub");
    fs::create_directory_symlink(outside, source + "/docs/sub");
    // Gives the recovery something to bring back next to the blocked item, so that the check on
    // note.txt can tell whether the rest went on.
    fs::remove(source + "/docs/note.txt");
    const RecoverReport r = recover("docs");
    EXPECT_EQ(r.result, RecoverReport::Result::with_errors);
    // The blocked folder counts as one failed item; deep.txt below it is not counted as another.
    EXPECT_EQ(r.message.rfind("Recupero completato con errori: 1 elementi non recuperati, ad esempio docs/sub: "
                              "al suo posto c'è un collegamento",
                              0),
              0u)
        << r.message;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_file(source + "/docs/note.txt"), "new words of today") << "the rest went on";

    // A link where a folder on the way is needed: the item fails, named.
    const RecoverReport deep = recover("docs/sub/deep.txt");
    EXPECT_EQ(deep.failed, 1u);
    EXPECT_NE(deep.message.find("docs/sub"), std::string::npos) << deep.message;
    EXPECT_TRUE(fs::is_empty(outside));

    // A file where a folder is needed.
    fs::remove(source + "/docs/sub");
    write_file("docs/sub", "a file");
    EXPECT_NE(recover("docs/sub/deep.txt").message.find("al suo posto c'è un file"), std::string::npos);
}

// A file the backup holds but that cannot be read (note.txt keeps its bits 0640 there, root's, and
// the recovery runs as another user) fails alone, named; the rest of the folder comes back and
// nothing of that file stays, under its name or a temporary one.
TEST_F(RecoveryTest, AFileUnreadableInTheBackupFailsNamedAndTheRestIsRecovered) {
    const std::string chosen = make_dir("chosen", root);
    // The other user must own the target, or the recovery could fail on writing there and not on
    // reading note.txt.
    ASSERT_EQ(::chown(chosen.c_str(), 65534, 65534), 0);

    // The outcome comes back as text: result, recovered and failed on the first line, the message
    // after the first line break. For this case the first line ends in " 4 1".
    const auto out = run_as_nobody([&] {
        const RecoverReport r = recover("docs", first, chosen);
        return std::to_string(int(r.result)) + " " + std::to_string(r.recovered) + " " + std::to_string(r.failed) +
               "\n" + r.message;
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    // docs, gone.txt, sub and deep.txt made; note.txt not.
    EXPECT_EQ(out->substr(0, out->find('\n')), std::to_string(int(RecoverReport::Result::with_errors)) + " 4 1") << *out;
    const std::string message = out->substr(out->find('\n') + 1);
    EXPECT_EQ(message.rfind("Recupero completato con errori: 1 elementi non recuperati, ad esempio docs/note.txt: ", 0), 0u)
        << message;
    // A set, because a directory is listed in no fixed order. Comparing all the names also catches
    // a leftover under a temporary name, which a check for note.txt alone would miss.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(chosen + "/docs")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"gone.txt", "sub"}));
    EXPECT_EQ(read_file(chosen + "/docs/gone.txt"), "deleted later");
    EXPECT_EQ(read_file(chosen + "/docs/sub/deep.txt"), "deep");
}

TEST_F(RecoveryTest, IntoAChosenFolderUnderItsOwnNameAndTheWholeSource) {
    const std::string chosen = root + "/chosen";
    fs::create_directories(chosen);
    // Only the last part of the path is kept in a chosen folder: docs/sub arrives as chosen/sub,
    // not chosen/docs/sub.
    EXPECT_EQ(recover("docs/sub", first, chosen).result, RecoverReport::Result::done);
    EXPECT_EQ(read_file(chosen + "/sub/deep.txt"), "deep");
    EXPECT_EQ(stat_mtime_ns(lstat_or_throw(chosen + "/sub")), 1'600'000'000LL * kSec);

    const std::string all = root + "/all";
    fs::create_directories(all);
    // The whole source has no name of its own to go under, so its contents land directly in the
    // chosen folder. With no backup folder named, the newest is taken, and the report says which.
    const RecoverReport r = recover("", "", all);
    EXPECT_EQ(r.folder, second);
    EXPECT_EQ(snapshot_tree(all), snapshot_tree(dest + "/" + second));
}

TEST_F(RecoveryTest, NothingIsDoneWhenNoFolderHoldsTheItemOrTheChosenFolderIsNone) {
    struct Case {
        RecoverRequest req;
        std::string message;
    };
    // In order: an item in no folder, an item missing from the named folder though another holds
    // it, a named folder that does not exist, a target that does not exist, and a target inside a
    // backup folder, where recovering would change that backup.
    const Case cases[] = {
        {{"docs/none.txt", "", ""}, "Nessuna cartella di backup contiene docs/none.txt."},
        {{"docs/gone.txt", second, ""}, "non contiene docs/gone.txt"},
        {{"docs/note.txt", "backup_20200101_000000", ""}, "non esiste in questa destinazione"},
        {{"docs/note.txt", "", root + "/missing"}, "Impossibile aprire la cartella"},
        {{"docs/note.txt", first, dest + "/" + second + "/docs/sub"}, "si trova nella cartella di backup " + second},
    };
    for (const Case& c : cases) {
        const RecoverReport r = recover_item(setup(), c.req, {});
        EXPECT_EQ(r.result, RecoverReport::Result::not_started) << c.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    }
    // The destination itself is missing here, so the setup is built by hand; this too must end as
    // not started, with a reason.
    const RecoverReport unplugged = recover_item({source, root + "/unplugged", ""}, {"docs", "", ""}, {});
    EXPECT_EQ(unplugged.result, RecoverReport::Result::not_started);
    EXPECT_NE(unplugged.message.find("non è raggiungibile"), std::string::npos) << unplugged.message;
}

TEST_F(RecoveryTest, AStopEndsBetweenItemsAndAFullTargetLeavesNothingUnderAFinalName) {
    std::atomic<bool> running{true};
    WorkHooks hooks;
    hooks.running = &running;
    // The stop comes from inside the run: the first progress report clears the flag that the
    // recovery reads through hooks.running.
    hooks.progress = [&](double, const std::string&) { running = false; };
    const std::string chosen = root + "/chosen";
    fs::create_directories(chosen);
    const RecoverReport r = recover("docs", first, chosen, hooks);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.message, "Recupero fermato dall'utente");

    // A target that takes no file (a tiny full file system is root's; the bits do it otherwise).
    const std::string full = root + "/full";
    fs::create_directories(full);
    if (::system(("mount -t tmpfs -o size=4k tmpfs '" + full + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // These 4096 bytes use up the whole 4k of the mount, so there is no room left for the content
    // of a recovered file.
    write_file("filler", std::string(4096, 'x'), -1, full);
    const RecoverReport f = recover("docs", first, full);
    // Collected before the umount: afterwards the folder would show as empty and the check would
    // pass without having looked at anything. Folders are let through, since only a file could
    // pass for a recovered one.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(full))
        if (e.is_regular_file() && e.path().filename() != "filler") left.push_back(e.path().string());
    (void)::system(("umount '" + full + "'").c_str());
    // The message is evaluated only when the check fails, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(f.result, RecoverReport::Result::with_errors) << f.message;
    EXPECT_NE(f.message.find("Recupero completato con errori"), std::string::npos) << f.message;
}

}  // namespace
}  // namespace salvadex::test
