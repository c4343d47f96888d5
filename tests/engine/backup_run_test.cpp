#include <algorithm>
#include <set>

#include "engine/engine_fixture.h"
#include "engine/tree_walk.h"

namespace salvadex::test {
namespace {

const std::string kStamp = "backup_20240307_140509";

class BackupRunTest : public EngineFixture {
public:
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
        write_file("a/one.txt", "one", 1000 * kSec);
        write_file("b/two.txt", "two two", 1001 * kSec);
        write_file("top.txt", "top", 1002 * kSec);
    }

    Json saved(size_t i) const { return Json::parse(saves.at(i)); }
    std::string new_folder() const { return dest + "/" + kStamp; }

    std::vector<std::string> saves;  // every save of the record, as written
};

std::string os_text(int err, const std::string& path) { return std::string(std::strerror(err)) + ": '" + path + "'"; }

struct BranchCase {
    std::string name;
    std::function<void(BackupRunTest&)> setup;
    std::function<std::pair<bool, std::string>(BackupRunTest&)> report;
    std::function<void(BackupRunTest&)> check;  // further checks of what the run left
};
void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }


const std::vector<BranchCase> kBranches = {
    {"first_run_makes_a_new_folder", [](BackupRunTest&) {},
     [](BackupRunTest&) { return std::pair{true, "Nuova cartella backup creata! 5 elementi copiati in " + kStamp}; },
     [](BackupRunTest& t) {
         EXPECT_EQ(snapshot_tree(t.new_folder()), snapshot_tree(t.source));
         EXPECT_EQ(t.state.current_backup_folder(), t.new_folder());
         EXPECT_FALSE(t.state.is_first_backup());
         EXPECT_EQ(t.state.last_backup_time(), t.clock);
         ASSERT_EQ(t.saves.size(), 1u);  // only after the pass
         const Json r = t.saved(0);
         EXPECT_EQ(r["is_first_backup"], false);
         EXPECT_EQ(r["current_backup_folder"], t.new_folder());
         EXPECT_EQ(r["last_backup_date"], "2024-03-07");
         EXPECT_EQ(r["last_backup_folder_creation"], "2024-03-07T14:05:09");
         EXPECT_EQ(r["last_backup"], "2024-03-07T14:05:09");
     }},
    {"forced_flag_is_taken_and_saved_at_once",
     [](BackupRunTest& t) {
         t.state.set_is_first_backup(false);
         t.config->set("force_new_backup_folder", true);
         t.config->set("last_backup_folder_creation", "2024-03-07T14:05:00");  // within the interval
     },
     [](BackupRunTest&) { return std::pair{true, "Nuova cartella backup creata! 5 elementi copiati in " + kStamp}; },
     [](BackupRunTest& t) {
         ASSERT_EQ(t.saves.size(), 2u);
         EXPECT_EQ(t.saved(0)["force_new_backup_folder"], false);
         EXPECT_TRUE(t.saved(0)["last_backup"].is_null());  // saved before the pass
         EXPECT_EQ(t.saved(1)["last_backup"], "2024-03-07T14:05:09");
     }},
    {"current_folder_missing_makes_one_without_retention",
     [](BackupRunTest& t) {
         t.state.set_is_first_backup(false);
         t.config->set("last_backup_folder_creation", "2024-03-07T14:04:00");  // within the interval
         t.state.set_current_backup_folder(t.dest + "/backup_20240307_140400");  // deleted by hand
         for (int d = 1; d <= 4; ++d) t.make_dir("backup_2024030" + std::to_string(d) + "_000000", t.dest);
     },
     [](BackupRunTest&) {
         return std::pair{true, "Backup incrementale completato! 5 elementi aggiornati in " + kStamp};
     },
     [](BackupRunTest& t) {
         EXPECT_TRUE(fs::exists(t.dest + "/backup_20240301_000000"));  // limit 3, yet nothing removed
         EXPECT_EQ(t.state.current_backup_folder(), t.new_folder());
         ASSERT_EQ(t.saves.size(), 1u);
         const Json r = t.saved(0);
         EXPECT_EQ(r["current_backup_folder"], t.new_folder());
         EXPECT_EQ(r["last_backup_folder_creation"], "2024-03-07T14:05:09");
         EXPECT_EQ(r["is_first_backup"], true);  // left as it was
         EXPECT_TRUE(r["last_backup_date"].is_null());
         EXPECT_FALSE(t.state.is_first_backup());
     }},
    {"stopped_before_start",
     [](BackupRunTest& t) {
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
         ASSERT_EQ(t.progress.size(), 1u);
         EXPECT_EQ(t.progress[0].second.rfind("Cartella: ", 0), 0u);
         for (const auto& [rel, node] : snapshot_tree(t.new_folder())) EXPECT_EQ(node.type, 'd') << rel;
         EXPECT_EQ(t.state.current_backup_folder(), t.new_folder());
         EXPECT_FALSE(t.state.is_first_backup());
         EXPECT_EQ(t.config->get("is_first_backup"), false);
         EXPECT_EQ(t.config->get("current_backup_folder"), t.new_folder());
         EXPECT_FALSE(t.state.last_backup_time().has_value());
         EXPECT_TRUE(t.config->get("last_backup").is_null());
         EXPECT_TRUE(t.saves.empty());
     }},
    {"stopped_between_files", [](BackupRunTest& t) { t.stop_after_posts(3); },
     [](BackupRunTest&) { return std::pair{false, std::string("Backup fermato dall'utente")}; },
     [](BackupRunTest& t) {
         ASSERT_EQ(t.progress.size(), 3u);
         size_t files = 0;
         for (const auto& [rel, node] : snapshot_tree(t.new_folder())) files += node.type == 'f';
         EXPECT_EQ(files, 1u);
     }},
    {"folder_cannot_be_made",
     [](BackupRunTest& t) { t.write_file(kStamp, "a file in the way", -1, t.dest); },
     [](BackupRunTest& t) {
         return std::pair{false, "Errore durante il backup: " + os_text(EEXIST, t.new_folder())};
     },
     [](BackupRunTest& t) { EXPECT_TRUE(t.saves.empty()); }},
    {"destination_inside_source",
     [](BackupRunTest& t) {
         t.dest = t.source + "/backups";
         t.config->set("force_new_backup_folder", true);
     },
     [](BackupRunTest&) {
         return std::pair{false, std::string("Errore durante il backup: la cartella di destinazione coincide con la "
                                             "cartella sorgente o si trova al suo interno")};
     },
     [](BackupRunTest& t) {
         EXPECT_FALSE(fs::exists(t.dest));
         EXPECT_TRUE(t.saves.empty());
         EXPECT_EQ(t.config->get("force_new_backup_folder"), true);  // still due once the folders are fixed
     }},
    {"destination_is_source_through_another_spelling",
     [](BackupRunTest& t) {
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

TEST_P(BackupRunBranches, EndsWithItsOneReport) {
    const BranchCase& c = GetParam();
    small_source();
    c.setup(*this);
    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], c.report(*this));
    c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Branches, BackupRunBranches, ::testing::ValuesIn(kBranches),
                         [](const auto& info) { return info.param.name; });

TEST_F(BackupRunTest, ProgressOfTwoFoldersAndThreeFiles) {
    small_source();
    make_engine().run_backup(source, dest);
    ASSERT_EQ(progress.size(), 5u);
    const double expected[] = {20, 40, 60, 80, 100};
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
    EXPECT_EQ(reports[0], std::pair(true, "Nuova cartella backup creata! 0 elementi copiati in " + kStamp));
    EXPECT_TRUE(fs::is_empty(new_folder()));
}

TEST_F(BackupRunTest, SecondNewFolderInTheSameSecondReusesAndAlignsIt) {
    small_source();
    make_engine().run_backup(source, dest);
    fs::remove(source + "/top.txt");
    write_file("b/three.txt", "3", 1003 * kSec);
    config->set("force_new_backup_folder", true);

    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 2u);
    // 2 folders + 3 files copied, 1 stray file removed.
    EXPECT_EQ(reports[1], std::pair(true, "Nuova cartella backup creata! 6 elementi copiati in " + kStamp));
    EXPECT_EQ(snapshot_tree(new_folder()), snapshot_tree(source));
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
}

TEST_F(BackupRunTest, RetentionKeepsTheNewFolderAndTheNewestOlderOnes) {
    small_source();
    for (const char* n : {"backup_20240301_000000", "backup_20240302_000000", "backup_20240303_000000"})
        make_dir(n, dest);
    config->set("backup_limit", 3);
    make_engine().run_backup(source, dest);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dest)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"backup_20240302_000000", "backup_20240303_000000", kStamp}));
    EXPECT_TRUE(has_log("Eliminata cartella backup: backup_20240301_000000"));
    EXPECT_EQ(progress.at(0), std::pair(0.0, std::string("Eliminata cartella: backup_20240301_000000")));
}

TEST_F(BackupRunTest, LaterRunWithinTheIntervalUpdatesTheSameFolder) {
    clock.reset();  // real time: the incremental pass compares with real file times
    write_file("a/one.txt", "one", 1000 * kSec);
    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].first) << reports[0].second;
    const std::string folder = base_name(*state.current_backup_folder());

    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].first) << reports[1].second;
    EXPECT_EQ(reports[1].second.rfind("Backup incrementale completato! ", 0), 0u) << reports[1].second;
    EXPECT_NE(reports[1].second.find(" elementi aggiornati in " + folder), std::string::npos) << reports[1].second;
}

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
    config->with_lock([&](Json& r) {
        if (c.interval == "missing") r.erase("backup_interval_hours");
        else r["backup_interval_hours"] = c.interval;
        if (c.created == "missing") r.erase("last_backup_folder_creation");
        else r["last_backup_folder_creation"] = c.created;
    });
    EXPECT_EQ(make_engine().should_create_new_backup_folder(), c.expected);
}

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
    config->set("backup_interval_hours", nullptr);
    make_engine().run_backup(source, dest);  // first: new folder
    ASSERT_EQ(reports.at(0).first, true) << reports.at(0).second;
    EXPECT_EQ(reports[0].second.rfind("Nuova cartella", 0), 0u);

    set_clock(2030, 1, 1, 0, 0, 0);  // years later: still the same folder
    make_engine().run_backup(source, dest);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(state.current_backup_folder(), new_folder());
    EXPECT_FALSE(fs::exists(dest + "/backup_20300101_000000"));
}

}  // namespace
}  // namespace salvadex::test
