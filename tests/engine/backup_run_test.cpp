/*
 * Drives complete backup runs on real folders and checks what they leave behind: the report, the
 * saved records, the progress posts, the log and the folder trees. A test shapes the fixture's
 * source, dest, state and config, then builds an engine and calls run_backup, whose results
 * collect in the fixture's lists. State and config carry over between runs of one test, which is
 * how a later run finds an earlier one's folder. Tables of cases hold functions that take the
 * fixture, so one test body serves many set-ups. Two groups of cases ask
 * should_create_new_backup_folder directly instead of running a backup.
 */
#include <sys/file.h>
#include <sys/mount.h>

#include <algorithm>
#include <set>

#include "engine/bind_mount.h"
#include "engine/engine_fixture.h"
#include "engine/scoped_time_zone.h"
#include "engine/tree_walk.h"

namespace salvadex::test {
namespace {

// The folder name that the clock set in the constructor leads to: 2024-03-07 14:05:09 becomes
// 20240307_140509. Change the two together, since the expected paths and reports are built from
// this text.
const std::string kStamp = "backup_20240307_140509";

// Its members are public because the functions in the case tables are plain lambdas, not members,
// and reach the fixture through a reference.
class BackupRunTest : public EngineFixture {
public:
    // backup_running has to be true before a run, or the run ends at once as stopped by the user
    // (see the case stopped_before_start). Saves are caught in memory in the order they happen, so
    // a test can tell what was on record at each step and not just at the end.
    BackupRunTest() {
        state.backup_running = true;
        set_clock(2024, 3, 7, 14, 5, 9);
        config->set_write_fn([this](const fs::path&, const std::string& bytes) {
            saves.push_back(bytes);
            return true;
        });
    }

    // Two folders and three files, with times in the past.
    void small_source() {
        // Writing into a and b brings those folders into being, and folders count as items too.
        // That is where the 5 in the expected reports comes from: 2 folders and 3 files.
        write_file("a/one.txt", "one", 1000 * kSec);
        write_file("b/two.txt", "two two", 1001 * kSec);
        write_file("top.txt", "top", 1002 * kSec);
    }

    // at() throws when there were fewer saves than expected, so a missing save fails the test
    // instead of reading past the end.
    Json saved(size_t i) const { return Json::parse(saves.at(i)); }
    // Follows dest as it is at the time of the call, so it stays right for a case that points dest
    // elsewhere. It holds only while the clock still reads the time in kStamp.
    std::string new_folder() const { return dest + "/" + kStamp; }

    std::vector<std::string> saves;  // every save of the record, as written
};

// Builds the text expected for a system error from the same strerror the platform uses, for
// example "File exists: '/some/path'" for EEXIST, so no wording of the C library is written into
// the tests.
std::string os_text(int err, const std::string& path) { return std::string(std::strerror(err)) + ": '" + path + "'"; }

struct BranchCase {
    std::string name;
    // Runs after small_source and before the engine is built, so it may still remove the source,
    // move dest or change the record.
    std::function<void(BackupRunTest&)> setup;
    // A function and not a plain value, because some reports name paths that are known only once
    // the fixture exists.
    std::function<std::pair<bool, std::string>(BackupRunTest&)> report;
    std::function<void(BackupRunTest&)> check;  // further checks of what the run left
};
// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }


// The lambdas capture nothing and get the fixture as an argument, because the table is built
// before any fixture exists.
const std::vector<BranchCase> kBranches = {
    {"first_run_makes_a_new_folder", [](BackupRunTest&) {},
     [](BackupRunTest&) { return std::pair{true, "Nuova cartella backup creata! 5 elementi copiati in " + kStamp}; },
     [](BackupRunTest& t) {
         EXPECT_EQ(snapshot_tree(t.new_folder()), snapshot_tree(t.source));
         EXPECT_EQ(t.state.current_backup_folder(), t.new_folder());
         EXPECT_FALSE(t.state.is_first_backup());
         EXPECT_EQ(t.state.last_backup_time(), t.clock);
         ASSERT_EQ(t.saves.size(), 2u);  // the folder as soon as it is made, then the run
         // The folder and its creation time must already be in the first save. If the program died
         // during the pass, the next start could then go on in that folder instead of losing track
         // of it.
         for (size_t i : {0, 1}) {
             const Json r = t.saved(i);
             EXPECT_EQ(r["is_first_backup"], false);
             EXPECT_EQ(r["current_backup_folder"], t.new_folder());
             EXPECT_EQ(r["last_backup_date"], "2024-03-07");
             EXPECT_EQ(r["last_backup_folder_creation"], "2024-03-07T14:05:09");
         }
         // last_backup tells that a pass was completed, so it has to stay null in the save made
         // before the copying.
         EXPECT_TRUE(t.saved(0)["last_backup"].is_null());
         EXPECT_EQ(t.saved(1)["last_backup"], "2024-03-07T14:05:09");
     }},
    {"forced_flag_is_taken_and_saved_at_once",
     [](BackupRunTest& t) {
         // Not a first run, and a folder made just 9 seconds before the clock's 14:05:09: nothing
         // but the forced flag can lead to a new folder here.
         t.state.set_is_first_backup(false);
         t.config->set("force_new_backup_folder", true);
         t.config->set("last_backup_folder_creation", "2024-03-07T14:05:00");  // within the interval
     },
     [](BackupRunTest&) { return std::pair{true, "Nuova cartella backup creata! 5 elementi copiati in " + kStamp}; },
     [](BackupRunTest& t) {
         // One save more than for an unforced new folder: index 0 clears the flag, index 1 records
         // the folder, index 2 the finished run.
         ASSERT_EQ(t.saves.size(), 3u);
         EXPECT_EQ(t.saved(0)["force_new_backup_folder"], false);
         EXPECT_TRUE(t.saved(0)["current_backup_folder"].is_null());  // saved before the folder is made
         EXPECT_EQ(t.saved(2)["last_backup"], "2024-03-07T14:05:09");
     }},
    {"current_folder_missing_makes_one_without_retention",
     [](BackupRunTest& t) {
         // Neither the first run nor the interval asks for a new folder, as the recorded one is 69
         // seconds old. The run therefore starts out as an incremental one and has to replace the
         // missing folder on the way.
         t.state.set_is_first_backup(false);
         t.config->set("last_backup_folder_creation", "2024-03-07T14:04:00");  // within the interval
         t.state.set_current_backup_folder(t.dest + "/backup_20240307_140400");  // deleted by hand
         // Four older backups, backup_20240301_000000 to backup_20240304_000000, one more than the
         // limit, so that a retention pass would have something to remove.
         for (int d = 1; d <= 4; ++d) t.make_dir("backup_2024030" + std::to_string(d) + "_000000", t.dest);
     },
     [](BackupRunTest&) {
         // The wording stays that of an incremental run although a folder was made; the count is 5
         // because the new folder started out empty.
         return std::pair{true, "Backup incrementale completato! 5 elementi aggiornati in " + kStamp};
     },
     [](BackupRunTest& t) {
         EXPECT_TRUE(fs::exists(t.dest + "/backup_20240301_000000"));  // limit 3, yet nothing removed
         EXPECT_EQ(t.state.current_backup_folder(), t.new_folder());
         ASSERT_EQ(t.saves.size(), 2u);  // the folder as soon as it is made, then the run
         for (size_t i : {0, 1}) {
             const Json r = t.saved(i);
             EXPECT_EQ(r["current_backup_folder"], t.new_folder());
             EXPECT_EQ(r["last_backup_folder_creation"], "2024-03-07T14:05:09");
             // The setup changed this flag in the state alone, so the record still holds true.
             // Replacing a missing folder writes the folder and its creation time, and neither
             // this flag nor last_backup_date.
             EXPECT_EQ(r["is_first_backup"], true);  // left as it was
             EXPECT_TRUE(r["last_backup_date"].is_null());
         }
         EXPECT_FALSE(t.state.is_first_backup());
         // Comparing the whole list also proves that nothing else was logged. The path in the
         // message is the stored one, not that of the replacement.
         EXPECT_EQ(t.logs, (std::vector<std::string>{"Cartella di backup corrente non valida, ne verrà creata una "
                                                     "nuova: " + t.dest + "/backup_20240307_140400"}));
     }},
    {"stopped_before_start",
     [](BackupRunTest& t) {
         // A stop that is already there must win before anything is touched: no folder, no save,
         // and the forced flag stays set for the next run.
         t.state.backup_running = false;
         t.config->set("force_new_backup_folder", true);
     },
     [](BackupRunTest&) { return std::pair{false, std::string("Backup fermato dall'utente")}; },
     [](BackupRunTest& t) {
         EXPECT_TRUE(fs::is_empty(t.dest));
         EXPECT_TRUE(t.saves.empty());
         EXPECT_EQ(t.config->get("force_new_backup_folder"), true);
     }},
    {"stopped_during_the_first_loop", [](BackupRunTest& t) { t.stop_after_posts(1); },
     [](BackupRunTest&) { return std::pair{false, std::string("Backup fermato dall'utente")}; },
     [](BackupRunTest& t) {
         // The stop comes with the first post, which belongs to a folder, so the pass ends while
         // it is still making folders and no file may have arrived yet.
         ASSERT_EQ(t.progress.size(), 1u);
         EXPECT_EQ(t.progress[0].second.rfind("Cartella: ", 0), 0u);
         for (const auto& [rel, node] : snapshot_tree(t.new_folder())) EXPECT_EQ(node.type, 'd') << rel;
         EXPECT_EQ(t.state.current_backup_folder(), t.new_folder());
         EXPECT_FALSE(t.state.is_first_backup());
         EXPECT_EQ(t.config->get("is_first_backup"), false);
         EXPECT_EQ(t.config->get("current_backup_folder"), t.new_folder());
         // The new folder is on record but no completed backup is. State and config have to agree
         // on both, since one is read during the run and the other after a restart.
         EXPECT_FALSE(t.state.last_backup_time().has_value());
         EXPECT_TRUE(t.config->get("last_backup").is_null());
         ASSERT_EQ(t.saves.size(), 1u);  // only the folder, as soon as it was made
         EXPECT_EQ(t.saved(0)["current_backup_folder"], t.new_folder());
         EXPECT_EQ(t.saved(0)["is_first_backup"], false);
     }},
    {"stopped_between_files", [](BackupRunTest& t) { t.stop_after_posts(3); },
     [](BackupRunTest&) { return std::pair{false, std::string("Backup fermato dall'utente")}; },
     [](BackupRunTest& t) {
         ASSERT_EQ(t.progress.size(), 3u);
         size_t files = 0;
         // Folders are posted before files, so posts 1 and 2 are a and b and post 3 is the first
         // file. Stopping there leaves exactly one file; the comparison adds 1 for a file and 0
         // for a folder.
         for (const auto& [rel, node] : snapshot_tree(t.new_folder())) files += node.type == 'f';
         EXPECT_EQ(files, 1u);
     }},
    {"folder_cannot_be_made",
     [](BackupRunTest& t) { t.write_file(kStamp, "a file in the way", -1, t.dest); },
     [](BackupRunTest& t) {
         // The plain file took the folder's name, so making the folder fails with EEXIST, and the
         // report names that path.
         return std::pair{false, "Errore durante il backup: " + os_text(EEXIST, t.new_folder())};
     },
     [](BackupRunTest& t) { EXPECT_TRUE(t.saves.empty()); }},
    {"destination_inside_source",
     [](BackupRunTest& t) {
         // This folder does not exist yet, so the check has to work for a destination that is
         // still to be made.
         t.dest = t.source + "/backups";
         t.config->set("force_new_backup_folder", true);
     },
     [](BackupRunTest&) {
         return std::pair{false, std::string("Errore durante il backup: la cartella di destinazione coincide con la "
                                             "cartella sorgente o si trova al suo interno")};
     },
     [](BackupRunTest& t) {
         // The refusal has to come before the first lasting step: the destination is not made,
         // nothing is saved and the forced flag is not used up.
         EXPECT_FALSE(fs::exists(t.dest));
         EXPECT_TRUE(t.saves.empty());
         EXPECT_EQ(t.config->get("force_new_backup_folder"), true);  // still due once the folders are fixed
     }},
    {"destination_is_source_through_another_spelling",
     [](BackupRunTest& t) {
         // The two paths differ as text, by a link and by a trailing "/./", and turn out to be the
         // same folder only once they are resolved.
         fs::create_symlink(t.source, t.root + "/alias");
         t.dest = t.root + "/alias/./";
     },
     [](BackupRunTest&) {
         return std::pair{false, std::string("Errore durante il backup: la cartella di destinazione coincide con la "
                                             "cartella sorgente o si trova al suo interno")};
     },
     [](BackupRunTest& t) { EXPECT_EQ(snapshot_tree(t.source).size(), 5u); }},
    {"source_root_missing",
     [](BackupRunTest& t) {
         // With the source gone, a pass would see an empty tree. The four older folders are there
         // to show that no retention follows such a run.
         fs::remove_all(t.source);
         for (int d = 1; d <= 4; ++d) t.make_dir("backup_2024030" + std::to_string(d) + "_000000", t.dest);
     },
     [](BackupRunTest& t) { return std::pair{false, "Errore durante il backup: " + os_text(ENOENT, t.source)}; },
     [](BackupRunTest& t) {
         // Neither an empty new backup nor a retention that would drop a good old one.
         EXPECT_FALSE(fs::exists(t.new_folder()));
         EXPECT_TRUE(fs::exists(t.dest + "/backup_20240301_000000"));
     }},
    {"failure_of_any_kind_still_reports_once",
     [](BackupRunTest& t) { t.on_progress = [](double, const std::string&) { throw 42; }; },
     [](BackupRunTest&) { return std::pair{false, std::string("Errore durante il backup: errore sconosciuto")}; },
     [](BackupRunTest&) {}},
};

class BackupRunBranches : public BackupRunTest, public ::testing::WithParamInterface<BranchCase> {};

// The order matters: small_source first, so that a setup can undo or replace it, then the engine,
// then the expected report, which is worked out after the run from the fixture as the setup left
// it. A case that throws from its progress hook must still end in exactly one report.
TEST_P(BackupRunBranches, EndsWithItsOneReport) {
    const BranchCase& c = GetParam();
    small_source();
    c.setup(*this);
    make_engine().run_backup(source, dest);
    // Has to be an ASSERT, as the next line reads reports[0].
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], c.report(*this));
    c.check(*this);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which is why the cases are named in that style.
INSTANTIATE_TEST_SUITE_P(Branches, BackupRunBranches, ::testing::ValuesIn(kBranches),
                         [](const auto& info) { return info.param.name; });

TEST_F(BackupRunTest, ProgressOfTwoFoldersAndThreeFiles) {
    small_source();
    make_engine().run_backup(source, dest);
    ASSERT_EQ(progress.size(), 5u);
    // Each of the 5 items is worth 100 / 5 = 20 percent, and a post comes with its item already
    // counted: the first says 20 and the last 100.
    const double expected[] = {20, 40, 60, 80, 100};
    // The order among the folders and among the files is left open, so the texts are compared as a
    // sorted collection. That folders come before files is checked separately on the first two
    // posts.
    std::multiset<std::string> texts;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(progress[i].first, expected[i]);
        texts.insert(progress[i].second);
    }
    EXPECT_EQ(progress[0].second.rfind("Cartella: ", 0), 0u);
    EXPECT_EQ(progress[1].second.rfind("Cartella: ", 0), 0u);
    EXPECT_EQ(texts, (std::multiset<std::string>{"Cartella: a", "Cartella: b", "File: one.txt", "File: two.txt",
                                                 "File: top.txt"}));
}

TEST_F(BackupRunTest, EmptySourceMakesAnEmptyFolder) {
    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 1u);
    // Nothing to copy is still a success with a count of 0, and the folder is made all the same.
    EXPECT_EQ(reports[0], std::pair(true, "Nuova cartella backup creata! 0 elementi copiati in " + kStamp));
    EXPECT_TRUE(fs::is_empty(new_folder()));
}

TEST_F(BackupRunTest, SecondNewFolderInTheSameSecondReusesAndAlignsIt) {
    small_source();
    make_engine().run_backup(source, dest);
    fs::remove(source + "/top.txt");
    write_file("b/three.txt", "3", 1003 * kSec);
    // Needed for the second run to ask for a new folder; the clock has not moved, so the name it
    // arrives at is the one already taken.
    config->set("force_new_backup_folder", true);

    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 2u);
    // The folder of this second is taken again: 1 file copied, 1 stray file removed.
    EXPECT_EQ(reports[1], std::pair(true, "Nuova cartella backup creata! 2 elementi copiati in " + kStamp));
    EXPECT_EQ(snapshot_tree(new_folder()), snapshot_tree(source));
    // Fails if the second run had found itself another name beside the existing folder.
    EXPECT_EQ(entries_beside_records(dest), 1);
}

TEST_F(BackupRunTest, RetentionKeepsTheNewFolderAndTheNewestOlderOnes) {
    small_source();
    for (const char* n : {"backup_20240301_000000", "backup_20240302_000000", "backup_20240303_000000"})
        make_dir(n, dest);
    // The new folder counts towards the limit: 3 old ones and 1 new make 4, so exactly one has to
    // go, the one with the oldest stamp.
    config->set("backup_limit", 3);
    make_engine().run_backup(source, dest);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dest))
        if (e.path().filename() != ".salvadex") left.insert(e.path().filename().string());
    // The entry .salvadex is skipped above because it is no backup folder and would upset the
    // comparison.
    EXPECT_EQ(left, (std::set<std::string>{"backup_20240302_000000", "backup_20240303_000000", kStamp}));
    EXPECT_TRUE(has_log("Eliminata cartella backup: backup_20240301_000000"));
    // After the pass, which must have succeeded first.
    EXPECT_EQ(progress.back(), std::pair(0.0, std::string("Eliminata cartella: backup_20240301_000000")));
}

TEST_F(BackupRunTest, LaterRunWithinTheIntervalUpdatesTheSameFolder) {
    clock.reset();  // real time: the incremental pass compares with real file times
    write_file("a/one.txt", "one", 1000 * kSec);
    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].first) << reports[0].second;
    // The real clock decides the name here, so kStamp does not apply and the name is taken from
    // the state.
    const std::string folder = base_name(*state.current_backup_folder());

    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].first) << reports[1].second;
    // Start and end of the sentence are checked but not the number between them, which is left
    // open for this run in real time.
    EXPECT_EQ(reports[1].second.rfind("Backup incrementale completato! ", 0), 0u) << reports[1].second;
    EXPECT_NE(reports[1].second.find(" elementi aggiornati in " + folder), std::string::npos) << reports[1].second;
}

// The two Json fields take null, numbers and text alike, so that badly typed records can be tried
// as well as good ones.
struct DecisionCase {
    std::string name;
    Json interval;                // "missing" leaves the key out
    Json created;                 // last_backup_folder_creation; "missing" leaves it out
    bool expected;
};
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }


class ShouldCreateNewFolder : public BackupRunTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(ShouldCreateNewFolder, FollowsTheIntervalSinceTheFolderWasMade) {
    const DecisionCase& c = GetParam();
    // The record is edited in place under its lock, because a key has to be erasable here and not
    // just set to null. A null or a number compares unequal to "missing" and so goes into the
    // record as it stands.
    config->with_lock([&](Json& r) {
        if (c.interval == "missing") r.erase("backup_interval_hours");
        else r["backup_interval_hours"] = c.interval;
        if (c.created == "missing") r.erase("last_backup_folder_creation");
        else r["last_backup_folder_creation"] = c.created;
    });
    EXPECT_EQ(make_engine().should_create_new_backup_folder(), c.expected);
}

// All ages are measured against 14:05:09. Created at 13:05:09 with 1 hour gives an age equal to
// the interval, which is enough; one microsecond less is not. 0.0833 hours are 300 seconds, and a
// folder from 14:00:00 is 309 seconds old. A creation time in the future gives a negative age and
// no new folder. No interval at all means no, even after years, while an unreadable creation time
// or an interval given as text means yes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldCreateNewFolder,
    ::testing::Values(DecisionCase{"interval_null", nullptr, "2020-01-01T00:00:00", false},
                      DecisionCase{"interval_missing", "missing", "2020-01-01T00:00:00", false},
                      DecisionCase{"created_null", 1, nullptr, true},
                      DecisionCase{"created_missing", 1, "missing", true},
                      DecisionCase{"created_empty", 1, "", true},
                      DecisionCase{"created_garbage", 1, "yesterday", true},
                      DecisionCase{"interval_not_a_number", "1", "2024-03-07T14:00:00", true},
                      DecisionCase{"exactly_the_interval", 1, "2024-03-07T13:05:09", true},
                      DecisionCase{"one_microsecond_short", 1, "2024-03-07T13:05:09.000001", false},
                      DecisionCase{"fraction_of_an_hour_passed", 0.08333333333333333, "2024-03-07T14:00:00", true},
                      DecisionCase{"in_the_future", 1, "2024-03-08T00:00:00", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(BackupRunTest, NullIntervalMakesNewFoldersOnlyOnTheFirstRunOrWhenForced) {
    small_source();
    // Null switches off the rule of age, so only a first run or the forced flag is left to ask for
    // a new folder.
    config->set("backup_interval_hours", nullptr);
    make_engine().run_backup(source, dest);  // first: new folder
    ASSERT_EQ(reports.at(0).first, true) << reports.at(0).second;
    EXPECT_EQ(reports[0].second.rfind("Nuova cartella", 0), 0u);

    set_clock(2030, 1, 1, 0, 0, 0);  // years later: still the same folder
    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 2u);
    // new_folder() still names the folder of the first run, as it is built from kStamp and not
    // from the clock.
    EXPECT_EQ(state.current_backup_folder(), new_folder());
    EXPECT_FALSE(fs::exists(dest + "/backup_20300101_000000"));
}

// A failed or stopped pass never costs an older backup: the retention waits for success.
struct UnfinishedCase {
    std::string name;
    // Arranges how the pass will be broken off, either by an exception from the progress hook or
    // by a user's stop after the first post.
    std::function<void(BackupRunTest&)> cut;
    // True when the report must be the one for a stop by the user, false when it must be some
    // other failure.
    bool stopped;
};
void PrintTo(const UnfinishedCase& c, std::ostream* os) { *os << c.name; }

class RetentionAfterUnfinishedPass : public BackupRunTest, public ::testing::WithParamInterface<UnfinishedCase> {};

TEST_P(RetentionAfterUnfinishedPass, KeepsTheOnlyGoodBackup) {
    small_source();
    const std::string good = write_file("backup_20240301_000000/one.txt", "one", -1, dest);
    // With a limit of 1 the new folder alone fills the quota, so a retention run too early would
    // remove the only good backup.
    config->set("backup_limit", 1);
    GetParam().cut(*this);

    make_engine().run_backup(source, dest);

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].first);
    // Compares two truth values, so it fails in both directions: when a stop is reported as an
    // error and when an error is reported as a stop.
    EXPECT_EQ(reports[0].second == "Backup fermato dall'utente", GetParam().stopped) << reports[0].second;
    EXPECT_EQ(read_file(good), "one");
    for (const auto& line : logs) EXPECT_EQ(line.find("Eliminata"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionAfterUnfinishedPass,
    ::testing::Values(
        UnfinishedCase{"failed", [](BackupRunTest& t) { t.on_progress = [](double, const std::string&) { throw 42; }; },
                       false},
        UnfinishedCase{"stopped", [](BackupRunTest& t) { t.stop_after_posts(1); }, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(BackupRunTest, RunCutOffMidPassIsCompletedByTheNextRun) {
    // A clock ahead of the files' real creation times, so that no source folder looks new.
    const TimePoint base = std::chrono::floor<std::chrono::seconds>(system_now()) + std::chrono::hours(1);
    const auto folder_at = [&](TimePoint t) { return dest + "/backup_" + format_folder_stamp(t); };
    small_source();
    clock = base;
    make_engine().run_backup(source, dest);  // a good backup
    ASSERT_TRUE(reports.at(0).first) << reports[0].second;

    // Past the interval a new folder is made, and its pass is cut off (power lost) after its
    // first folder: all that outlives it is what the last save wrote.
    clock = base + std::chrono::minutes(10);
    const std::string cut = folder_at(*clock);
    // The exception comes out of the first post, when one folder has been made and no file copied.
    on_progress = [](double, const std::string&) { throw std::runtime_error("cut off"); };
    make_engine().run_backup(source, dest);
    // The hook has to go before the third run, which would otherwise be cut off in the same way.
    on_progress = nullptr;
    ASSERT_TRUE(fs::exists(cut));
    // Makes sure the pass really was left incomplete; without this the rest could succeed without
    // proving anything.
    ASSERT_NE(snapshot_tree(cut), snapshot_tree(source));

    // The program starts again from that file.
    const std::string file = root + "/after_restart.json";
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // new store reads it.
    std::ofstream(file) << saves.back();
    // The new store does not have the write function set in the constructor, so later saves no
    // longer reach the saves list.
    config = std::make_unique<ConfigStore>(file);
    const LoadedFields loaded = config->load_config();
    EXPECT_EQ(loaded.current_backup_folder, cut);
    // A restart would begin with an empty state, so the three loaded fields replace what the
    // earlier runs left in it.
    state.set_current_backup_folder(loaded.current_backup_folder);
    state.set_is_first_backup(loaded.is_first_backup);
    state.set_last_backup_time(loaded.last_backup_time);

    clock = base + std::chrono::minutes(11);  // within the interval: the cut-off folder is kept
    make_engine().run_backup(source, dest);

    ASSERT_EQ(reports.size(), 3u);
    // What the cut-off pass had not made yet: one folder of the two and the three files.
    EXPECT_EQ(reports[2], std::pair(true, "Backup incrementale completato! 4 elementi aggiornati in " + base_name(cut)));
    EXPECT_EQ(snapshot_tree(cut), snapshot_tree(source));
    EXPECT_EQ(snapshot_tree(folder_at(base)), snapshot_tree(source));  // the good backup is still there
    // The good backup and the completed folder, and no third one made by the last run.
    EXPECT_EQ(entries_beside_records(dest), 2);
}

// A stored current backup folder that is no backup folder of this destination is never updated.
struct CurrentCase {
    std::string name;
    // Makes the stored folder (and moves the source where the case needs it); returns its path
    // and the folder whose tree must come through unchanged.
    std::function<std::pair<std::string, std::string>(BackupRunTest&)> setup;
};
void PrintTo(const CurrentCase& c, std::ostream* os) { *os << c.name; }

// A well-formed backup name that fits the creation time stored by the test, so a case using it is
// turned down for where or what the folder is and not for its name.
const std::string kOldStamp = "backup_20240307_140400";

const std::vector<CurrentCase> kUnusableCurrent = {
    {"outside_the_destination",
     [](BackupRunTest& t) {
         // Rightly named, but outside dest. The whole of root/elsewhere is watched, so a stray
         // file beside the folder would show up too.
         const std::string stored = t.make_dir("elsewhere/" + kOldStamp, t.root);
         t.write_file("elsewhere/" + kOldStamp + "/mine.txt", "mine", -1, t.root);
         return std::pair{stored, t.root + "/elsewhere"};
     }},
    {"link_in_the_destination",
     [](BackupRunTest& t) {
         // Name and place look right, but the entry is a link: updating it would write into
         // root/elsewhere and remove mine.txt there as a stray.
         t.write_file("elsewhere/mine.txt", "mine", -1, t.root);
         fs::create_directory_symlink(t.root + "/elsewhere", t.dest + "/" + kOldStamp);
         return std::pair{t.dest + "/" + kOldStamp, t.root + "/elsewhere"};
     }},
    {"not_named_as_a_backup_folder",
     [](BackupRunTest& t) {
         // A real folder in the destination that holds the user's own files. Aligning it with the
         // source would delete them, and its name is the only sign that it is no backup.
         t.write_file("photos/mine.jpg", "mine", -1, t.dest);
         return std::pair{t.dest + "/photos", t.dest + "/photos"};
     }},
    {"the_source_itself",
     [](BackupRunTest& t) {
         // The source itself is moved into the destination under a backup name. small_source runs
         // after this setup and so fills the new place.
         t.source = t.make_dir(kOldStamp, t.dest);
         return std::pair{t.source, t.source};
     }},
    {"holds_the_source",
     [](BackupRunTest& t) {
         // The source lies in docs below the stored folder, so aligning that folder with the
         // source would remove mine.txt and the source along with it.
         t.source = t.make_dir(kOldStamp + "/docs", t.dest);
         t.write_file(kOldStamp + "/mine.txt", "mine", -1, t.dest);
         return std::pair{t.dest + "/" + kOldStamp, t.dest + "/" + kOldStamp};
     }},
};

class UnusableCurrentFolder : public BackupRunTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(UnusableCurrentFolder, GetsANewFolderAndStaysUntouched) {
    // Setup goes first here, unlike in the test of the branches, because it may move the source
    // that small_source then fills.
    const auto [stored, kept] = GetParam().setup(*this);
    small_source();
    state.set_is_first_backup(false);
    state.set_current_backup_folder(stored);
    config->set("last_backup_folder_creation", "2024-03-07T14:04:00");  // within the interval
    // Taken only after small_source, since in two of the cases the watched folder is or holds the
    // source.
    const TreeSnapshot before = snapshot_tree(kept);

    make_engine().run_backup(source, dest);

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::pair(true, "Backup incrementale completato! 5 elementi aggiornati in " + kStamp));
    EXPECT_EQ(snapshot_tree(kept), before);
    // Looks at the stored entry itself. In the case of the link, the watched tree is the link's
    // target, so a removed link would not show in it.
    EXPECT_TRUE(lexists_path(stored));
    EXPECT_EQ(snapshot_tree(new_folder()), snapshot_tree(source));
    EXPECT_EQ(state.current_backup_folder(), new_folder());
    EXPECT_EQ(logs, (std::vector<std::string>{"Cartella di backup corrente non valida, ne verrà creata una nuova: " +
                                              stored}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableCurrentFolder, ::testing::ValuesIn(kUnusableCurrent),
                         [](const auto& info) { return info.param.name; });

TEST_F(BackupRunTest, CurrentFolderSpelledThroughALinkIsStillUpdated) {
    small_source();
    make_engine().run_backup(source, dest);
    fs::create_directory_symlink(dest, root + "/alias");
    // Here the link stands for the destination as a whole and the last part is a real folder
    // inside it, so once resolved the path is a usable backup folder, unlike a link in the
    // folder's own place.
    state.set_current_backup_folder(root + "/alias/" + kStamp);
    write_file("new.txt", "new");  // made now, long after the run's clock
    // 51 seconds on, so a folder wrongly made anew would be called backup_20240307_140600 and
    // raise the count of entries to 2.
    set_clock(2024, 3, 7, 14, 6, 0);

    make_engine().run_backup(source, dest);

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].second.rfind("Backup incrementale completato! ", 0), 0u) << reports[1].second;
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(snapshot_tree(new_folder()), snapshot_tree(source));
    EXPECT_EQ(entries_beside_records(dest), 1);
}

struct BindCase {
    std::string name;
    bool bind_source;      // the source is shown at root/bound; else the destination is
    std::string dest_rel;  // the destination, relative to root
};
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class DestinationThroughABindMount : public BackupRunTest, public ::testing::WithParamInterface<BindCase> {};

// A bind mount shows one folder under two paths without any link to resolve, so comparing resolved
// paths cannot tell that they are the same.
TEST_P(DestinationThroughABindMount, IsRefusedAsTheSource) {
    const BindCase& c = GetParam();
    small_source();
    const BindMount bound(c.bind_source ? source : dest, root + "/bound");
    // Mounting needs rights that a test run often lacks, so the case is skipped rather than
    // failed.
    if (!bound.ok) GTEST_SKIP() << "mount --bind is not allowed here: " << std::strerror(errno);
    if (!c.bind_source) source = bound.target;  // the destination's own folder, named as the source
    const TreeSnapshot before = snapshot_tree(source);

    // Passes its own destination instead of dest. In the third case bound/backups/daily does not
    // exist, so the match has to be found through the nearest folder above it that does.
    make_engine().run_backup(source, root + "/" + c.dest_rel);

    EXPECT_EQ(reports, (std::vector<std::pair<bool, std::string>>{
                           {false, "Errore durante il backup: la cartella di destinazione coincide con la cartella "
                                   "sorgente o si trova al suo interno"}}));
    EXPECT_EQ(snapshot_tree(source), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, DestinationThroughABindMount,
                         ::testing::Values(BindCase{"destination_is_the_source_bound_elsewhere", true, "bound"},
                                           BindCase{"source_is_the_destination_bound_elsewhere", false, "dest"},
                                           BindCase{"destination_not_yet_made_below_the_bound_source", true,
                                                    "bound/backups/daily"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BackupRunTest, SecondRunWhileAnotherHoldsTheRunLockEndsAtOnce) {
    small_source();
    // Set to show that a run turned away at the lock does not use up the request.
    config->set("force_new_backup_folder", true);
    // flock locks belong to the open file, so this open stands for another program's.
    const std::string lock_path = config_path + ".lock";
    // O_CREAT because no run has made the lock file yet; the path must be the one the engine uses,
    // the config path with .lock added.
    int other = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    // LOCK_NB makes the test fail at once instead of hanging if the lock were already held.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    make_engine().run_backup(source, dest);
    ::close(other);

    EXPECT_EQ(reports, (std::vector<std::pair<bool, std::string>>{
                           {false, "Errore durante il backup: un altro backup è già in corso"}}));
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(config->get("force_new_backup_folder"), true);

    // Once given back, the next run goes ahead; the lock file stays.
    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].first) << reports[1].second;
    EXPECT_TRUE(lexists_path(lock_path));
}

// Across a change to or from daylight saving time a folder's age is wall-clock time, as the
// countdown counts it. In Rome the clocks went from 02:00 to 03:00 on 31 March 2024 and from
// 03:00 back to 02:00 on 27 October 2024.
struct WallClockCase {
    std::string name;
    std::string created;   // last_backup_folder_creation, local
    // Given in UTC because on the autumn day the local time 02:30 occurs twice and would not say
    // which moment is meant.
    int utc[5];            // now: year, month, day, hour, minute in UTC
    double interval_hours;
    bool expected;
};
void PrintTo(const WallClockCase& c, std::ostream* os) { *os << c.name; }

// The struct tm counts years from 1900 and months from 0, so March 2024 is 124 and 2. timegm reads
// the fields as UTC whatever time zone the test has set, which mktime would not do.
TimePoint utc_time(const int (&f)[5]) {
    std::tm tm{};
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    return TimePoint(std::chrono::seconds(::timegm(&tm)));
}

class NewFolderAcrossClockChange : public BackupRunTest, public ::testing::WithParamInterface<WallClockCase> {};

TEST_P(NewFolderAcrossClockChange, CountsWallClockHours) {
    const WallClockCase& c = GetParam();
    ScopedTimeZone rome("Europe/Rome");
    // Checks that the zone is really in force: 01:30 in Rome is 00:30 UTC in winter time and 23:30
    // UTC of the day before in summer time. Without zone data these do not match and the cases
    // would mean nothing.
    if (parse_iso("2024-03-31T01:30:00") != utc_time({2024, 3, 31, 0, 30}) ||
        parse_iso("2024-10-27T01:30:00") != utc_time({2024, 10, 26, 23, 30}))
        GTEST_SKIP() << "no time zone data for Europe/Rome";
    clock = utc_time(c.utc);
    config->set("backup_interval_hours", c.interval_hours);
    config->set("last_backup_folder_creation", c.created);
    EXPECT_EQ(make_engine().should_create_new_backup_folder(), c.expected);
}

// Two cases tell wall-clock time from elapsed time. In spring 01:30 to 03:30 satisfies an interval
// of 2 although one hour went by; in autumn 01:30 to 02:30 does not, although two did.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewFolderAcrossClockChange,
    ::testing::Values(
        // 01:30 CET to 03:30 CEST: one real hour, two on the wall.
        WallClockCase{"spring_one_hour_interval", "2024-03-31T01:30:00", {2024, 3, 31, 1, 30}, 1, true},
        WallClockCase{"spring_two_hours_on_the_wall", "2024-03-31T01:30:00", {2024, 3, 31, 1, 30}, 2, true},
        WallClockCase{"spring_not_yet_two_and_a_half", "2024-03-31T01:30:00", {2024, 3, 31, 1, 30}, 2.5, false},
        // 01:30 CEST to the second 02:30 (CET): two real hours, one on the wall.
        WallClockCase{"autumn_one_hour_on_the_wall", "2024-10-27T01:30:00", {2024, 10, 27, 1, 30}, 1, true},
        WallClockCase{"autumn_not_yet_two", "2024-10-27T01:30:00", {2024, 10, 27, 1, 30}, 2, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace salvadex::test
