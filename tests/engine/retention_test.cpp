#include <cstdlib>
#include <functional>
#include <ctime>
#include <optional>
#include <set>

#include "engine/backup_records.h"
#include "engine/bind_mount.h"
#include "engine/engine_fixture.h"
#include "engine/folder_identity.h"
#include "engine/scoped_time_zone.h"

namespace salvadex::test {
namespace {

using State = FolderRecord::State;

class RetentionTest : public EngineFixture {
public:
    // What the destination holds, but for the program's own records folder.
    std::set<std::string> left() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dest))
            if (e.path().filename() != kRecordsFolder) out.insert(e.path().filename().string());
        return out;
    }
    void set_limit(const Json& limit) {
        if (limit == "missing") config->with_lock([](Json& r) { r.erase("backup_limit"); });
        else config->set("backup_limit", limit);
    }
    // Makes the backup folder `name` with the record a run writes: begun (open) or completed,
    // at `made`.
    std::string make_recorded(const std::string& name, State state, TimePoint made) {
        const std::string path = make_dir(name, dest);
        const UniqueFolder d = open_named_folder(dest);
        if (!d) throw std::runtime_error("cannot open " + dest);
        if (state == State::open) record_folder_open(d.get(), name, made, kSomeSource);
        else if (state == State::complete) record_folder_complete(d.get(), name, made, kSomeSource, SeenListing());
        return path;
    }
    // The local time a name "backup_YYYYMMDD_HHMMSS" reads as.
    static TimePoint time_of(const std::string& name) {
        const std::optional<TimePoint> t = parse_folder_stamp(name.substr(7));
        if (!t) throw std::runtime_error("no date in " + name);
        return *t;
    }
    State state_of(const std::string& name) const {
        const UniqueFolder d = open_named_folder(dest);
        return d ? read_folder_record(d.get(), name).state : State::unknown;
    }
    static constexpr FolderId kSomeSource{1, 2};
};

// Six dated backup folders, one whose digits are no date (its creation time, now, makes it the
// newest), and names that are never counted: among them a user's own folders that merely look
// like backup folders.
const std::vector<std::string> kDated = {"backup_20240101_000000", "backup_20240102_000000", "backup_20240103_000000",
                                         "backup_20240104_000000", "backup_20240105_000000", "backup_20240106_000000"};
const std::string kUndated = "backup_20241399_256199";
const std::vector<std::string> kNeverCounted = {"backup_old", "backup_2024010_1000000", "backup_20240101_0000001",
                                                "Backup_20200101_000000", "old_backup_20200101_000000",
                                                "backup_abcdefgh_ijklmn", "backup_holidays_photos",
                                                "backup_2020010x_000000"};
const std::string kFileNamedLikeABackup = "backup_20200101_000000";

struct LimitCase {
    std::string name;
    Json limit;
    size_t removed;     // how many of the oldest dated folders go
    bool error_logged;  // "Errore nella gestione del limite di backup: ..."
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }


class RetentionLimits : public RetentionTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RetentionLimits, RemovesTheOldestBeyondTheLimit) {
    const LimitCase& c = GetParam();
    for (const auto& n : kDated) make_dir(n, dest);
    make_dir(kUndated, dest);
    for (const auto& n : kNeverCounted) make_dir(n, dest);
    write_file(kFileNamedLikeABackup, "not a folder", -1, dest);
    set_limit(c.limit);

    make_engine().manage_backup_limit(dest, source);

    std::set<std::string> expected_left(kNeverCounted.begin(), kNeverCounted.end());
    expected_left.insert(kFileNamedLikeABackup);
    expected_left.insert(kUndated);
    std::vector<std::string> expected_logs;
    std::vector<std::pair<double, std::string>> expected_progress;
    for (size_t i = 0; i < kDated.size(); ++i) {
        if (i < c.removed) {
            expected_logs.push_back("Eliminata cartella backup: " + kDated[i]);
            expected_progress.emplace_back(0, "Eliminata cartella: " + kDated[i]);
        } else {
            expected_left.insert(kDated[i]);
        }
    }
    EXPECT_EQ(left(), expected_left);
    EXPECT_EQ(progress, expected_progress);
    if (c.error_logged) {
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].rfind("Errore nella gestione del limite di backup: ", 0), 0u) << logs[0];
    } else {
        EXPECT_EQ(logs, expected_logs);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, RetentionLimits,
                         ::testing::Values(LimitCase{"missing_means_5", "missing", 2, false},
                                           LimitCase{"three", 3, 4, false},
                                           LimitCase{"one_keeps_only_the_newest", 1, 6, false},
                                           LimitCase{"seven_is_all_of_them", 7, 0, false},
                                           LimitCase{"null_does_nothing_silently", nullptr, 0, false},
                                           LimitCase{"zero_removes_nothing", 0, 0, false},
                                           // as the file's reader gives it: an unsigned number
                                           LimitCase{"zero_read_from_a_file_removes_nothing", Json::parse("0"), 0,
                                                     false},
                                           LimitCase{"three_read_from_a_file", Json::parse("3"), 4, false},
                                           LimitCase{"negative_removes_nothing", -2, 0, false},
                                           LimitCase{"fraction_is_refused", 2.5, 0, true},
                                           LimitCase{"text_is_refused", "3", 0, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RetentionTest, UndatedFolderUsesItsCreationTimeAndCanBeTheOldest) {
    make_dir(kUndated, dest);  // made now; the dated one lies in the future
    make_dir("backup_20990101_000000", dest);
    set_limit(1);
    make_engine().manage_backup_limit(dest, source);
    EXPECT_EQ(left(), (std::set<std::string>{"backup_20990101_000000"}));
    EXPECT_EQ(logs, (std::vector<std::string>{"Eliminata cartella backup: " + kUndated}));
}

TEST_F(RetentionTest, FolderThatCannotBeRemovedLeavesTheBackupNamesAndTheOthersStillGo) {
    for (const auto& n : kDated) make_dir(n, dest);
    const std::string stuck = write_file(kDated[0] + "/locked.txt", "x", -1, dest);
    if (!set_immutable(stuck, true)) GTEST_SKIP() << "chattr +i is not available here";
    set_limit(4);

    make_engine().manage_backup_limit(dest, source);

    // A removal cut off half-way leaves no half-emptied folder under a backup folder's name:
    // what is left lies in the program's own removal folder, for the next start-up to finish.
    const std::string moved = dest + "/" + kRecordsFolder + "/" + kRemovingFolder + "/" + kDated[0];
    const std::string stuck_now = moved + "/locked.txt";
    immutable.push_back(stuck_now);
    const std::string path = dest + "/" + kDated[0];
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "Errore nell'eliminare la cartella " + path + ": " + std::strerror(EPERM) + ": '" + stuck_now + "'",
                        "Eliminata cartella backup: " + kDated[1]}));
    EXPECT_EQ(left(), (std::set<std::string>{kDated[2], kDated[3], kDated[4], kDated[5]}));
    EXPECT_EQ(read_file(stuck_now), "x");
    EXPECT_EQ(progress, (std::vector<std::pair<double, std::string>>{{0, "Eliminata cartella: " + kDated[1]}}));

    // Once the file lets go, the next start-up's clean-up removes the rest.
    ASSERT_TRUE(set_immutable(stuck_now, false));
    make_engine().cleanup_marked_folders(dest, source);
    EXPECT_FALSE(lexists_path(moved));
    EXPECT_EQ(left(), (std::set<std::string>{kDated[2], kDated[3], kDated[4], kDated[5]}));
}

TEST_F(RetentionTest, EqualDateTimesKeepTheirListingOrder) {
    // In Rome 02:30 on 31 March 2024 never happened: it reads as the same instant as 03:30.
    ScopedTimeZone rome("Europe/Rome");
    const std::string gap = "backup_20240331_023000", after = "backup_20240331_033000";
    const auto a = parse_folder_stamp(gap.substr(7)), b = parse_folder_stamp(after.substr(7));
    if (!a || !b || *a != *b) GTEST_SKIP() << "no time zone data giving two names one instant";

    for (const auto& n : {"backup_20240330_000000", gap.c_str(), after.c_str()}) make_dir(n, dest);
    std::vector<std::string> listed;  // the order the file system lists them in
    for (const auto& e : fs::directory_iterator(dest))
        if (e.path().filename() != "backup_20240330_000000") listed.push_back(e.path().filename().string());
    set_limit(1);

    make_engine().manage_backup_limit(dest, source);

    EXPECT_EQ(logs, (std::vector<std::string>{"Eliminata cartella backup: backup_20240330_000000",
                                              "Eliminata cartella backup: " + listed.at(0)}));
    EXPECT_EQ(left(), (std::set<std::string>{listed.at(1)}));
}

TEST_F(RetentionTest, MissingDestinationIsQuiet) {
    set_limit(1);
    make_engine().manage_backup_limit(root + "/no_such_destination", source);
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(progress.empty());
}

// The retention never removes the source, a folder inside it or one that holds it, however the
// source is spelled.
struct SourceCase {
    std::string name;
    std::function<void(RetentionTest&)> place;  // puts the source (and maybe the destination)
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

const std::string kOld = "backup_20200101_000000", kNew = "backup_20240101_000000";

class RetentionSparesTheSource : public RetentionTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(RetentionSparesTheSource, AndGoesOn) {
    GetParam().place(*this);
    const std::string old = make_dir(kOld, dest);
    make_dir(kNew, dest);
    write_file("data.txt", "the user's data", -1, source);
    set_limit(1);
    const TreeSnapshot before = snapshot_tree(old);

    make_engine().manage_backup_limit(dest, source);

    EXPECT_EQ(snapshot_tree(old), before);
    EXPECT_EQ(logs, (std::vector<std::string>{"Cartella backup non eliminata perché contiene la cartella sorgente o si "
                                              "trova al suo interno: " + old}));
    EXPECT_TRUE(progress.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionSparesTheSource,
    ::testing::Values(SourceCase{"source_deep_inside_named_through_a_link",
                                 [](RetentionTest& t) {
                                     t.make_dir(kOld + "/deep/src", t.dest);
                                     fs::create_directory_symlink(t.dest + "/" + kOld + "/deep/src", t.root + "/link");
                                     t.source = t.root + "/link";
                                 }},
                      SourceCase{"source_is_the_folder", [](RetentionTest& t) { t.source = t.dest + "/" + kOld; }},
                      SourceCase{"folder_inside_the_source",
                                 [](RetentionTest& t) { t.dest = t.make_dir("backups"); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(RetentionTest, SourceMountedDeepInsideAnAgedFolderIsNeverEntered) {
    // Walking up from the source cannot see this: the source is shown inside the old folder by a
    // bind mount. The removal must stop where it meets the source.
    write_file("precious.txt", "the original");
    make_dir("backup_20200101_000000/deep", dest);
    BindMount bound(source, dest + "/backup_20200101_000000/deep/mnt");
    if (!bound.ok) GTEST_SKIP() << "cannot bind-mount here";
    make_dir("backup_20240101_000000", dest);
    config->set("backup_limit", 1);

    make_engine().manage_backup_limit(dest, source);

    // The folder left the backup names before its removal began; the mount went with it.
    const std::string moved_mount =
        dest + "/" + kRecordsFolder + "/" + kRemovingFolder + "/backup_20200101_000000/deep/mnt";
    if (lexists_path(moved_mount)) bound.target = moved_mount;

    EXPECT_EQ(read_file(source + "/precious.txt"), "the original");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("Errore nell'eliminare la cartella " + dest + "/backup_20200101_000000: ", 0), 0u) << logs[0];
}

TEST_F(RetentionTest, CurrentFolderCountsAsTheNewestWhateverItsName) {
    // The clock was set back: the folder just made carries the oldest name.
    const std::string current = make_dir("backup_20240307_140509", dest);
    for (const char* n : {"backup_20240307_150000", "backup_20240307_160000"}) make_dir(n, dest);
    state.set_current_backup_folder(current);
    set_limit(2);

    make_engine().manage_backup_limit(dest, source);

    EXPECT_EQ(left(), (std::set<std::string>{"backup_20240307_140509", "backup_20240307_160000"}));
    EXPECT_EQ(logs, (std::vector<std::string>{"Eliminata cartella backup: backup_20240307_150000"}));
}

// Whatever the names, the dates or the records say, the current backup folder stays.
TEST_F(RetentionTest, CurrentFolderIsNeverRemoved) {
    struct Case {
        std::string name;
        State current_state;
        std::string current;  // the current folder's name
        std::optional<TimePoint> made;  // its record's time, when it has a record
        bool through_a_link;  // the stored path names the destination through a link
    };
    const std::vector<Case> cases = {
        {"oldest_name_no_record", State::unknown, "backup_20200101_000000", std::nullopt, false},
        {"oldest_name_named_through_a_link", State::unknown, "backup_20200101_000000", std::nullopt, true},
        {"its_run_under_way_and_newer_complete_folders", State::open, "backup_20200101_000000",
         time_of("backup_20200101_000000"), false},
        {"newest_name_made_before_the_others", State::complete, "backup_20990101_000000",
         time_of("backup_20200101_000000"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        fs::create_directories(dest);
        logs.clear();
        const std::vector<std::string> others = {"backup_20240101_000000", "backup_20240102_000000"};
        for (const auto& n : others) make_recorded(n, State::complete, time_of(n));
        if (c.made) make_recorded(c.current, c.current_state, *c.made);
        else make_dir(c.current, dest);
        const std::string alias = root + "/alias";
        fs::remove(alias);
        fs::create_directory_symlink(dest, alias);
        state.set_current_backup_folder((c.through_a_link ? alias : dest) + "/" + c.current);
        set_limit(1);

        make_engine().manage_backup_limit(dest, source);

        EXPECT_EQ(left(), std::set<std::string>{c.current});
        EXPECT_EQ(logs, (std::vector<std::string>{"Eliminata cartella backup: " + others[0],
                                                  "Eliminata cartella backup: " + others[1]}));
    }
}

// Folders of runs that never completed (killed, machine off) lack most files: they never count
// as one of the kept folders and never push a complete one out.
TEST_F(RetentionTest, InterruptedRunsNeitherCountNorPushCompleteFoldersOut) {
    const std::vector<std::string> complete = {"backup_20240101_000000", "backup_20240102_000000",
                                               "backup_20240103_000000"};
    const std::vector<std::string> killed = {"backup_20240104_000000", "backup_20240105_000000"};
    for (const auto& n : complete) make_recorded(n, State::complete, time_of(n));
    for (const auto& n : killed) make_recorded(n, State::open, time_of(n));
    // The run just made its folder, and its run is under way.
    const std::string made_now = "backup_20240106_000000";
    state.set_current_backup_folder(make_recorded(made_now, State::open, time_of(made_now)));
    set_limit(3);

    make_engine().manage_backup_limit(dest, source);

    EXPECT_EQ(left(), (std::set<std::string>{complete[1], complete[2], killed[0], killed[1], made_now}));
    EXPECT_EQ(logs, (std::vector<std::string>{"Eliminata cartella backup: " + complete[0]}));
    EXPECT_EQ(state_of(complete[0]), State::unknown) << "the removed folder's record stayed";
    EXPECT_EQ(state_of(complete[1]), State::complete);

    // That run completes, and the next one makes its folder: a complete folder newer than the
    // killed runs' folders now exists, so they go, and still count for nothing.
    make_recorded(made_now, State::complete, time_of(made_now));
    const std::string next = "backup_20240107_000000";
    state.set_current_backup_folder(make_recorded(next, State::open, time_of(next)));
    logs.clear();

    make_engine().manage_backup_limit(dest, source);

    EXPECT_EQ(left(), (std::set<std::string>{complete[2], made_now, next}));
    EXPECT_EQ(logs, (std::vector<std::string>{"Eliminata cartella backup: " + complete[1],
                                              "Eliminata cartella backup: " + killed[0],
                                              "Eliminata cartella backup: " + killed[1]}));
    for (const auto& n : {complete[1], killed[0], killed[1]}) EXPECT_EQ(state_of(n), State::unknown) << n;
}

TEST_F(RetentionTest, InterruptedRunsFolderGoesOnceANewerCompleteOneExists) {
    struct Row {
        std::string name;
        State state;
        bool stays;
    };
    const std::vector<Row> rows = {
        {"backup_20240101_000000", State::open, false},     // overtaken by the folders below
        {"backup_20240102_000000", State::unknown, true},   // an older version's folder: complete
        {"backup_20240103_000000", State::open, false},     // overtaken by the complete one below
        {"backup_20240104_000000", State::complete, true},
        {"backup_20240105_000000", State::open, true},      // nothing complete is newer
    };
    for (const Row& r : rows) make_recorded(r.name, r.state, time_of(r.name));
    set_limit(10);  // far from reached

    make_engine().manage_backup_limit(dest, source);

    std::set<std::string> expected_left;
    std::vector<std::string> expected_logs;
    for (const Row& r : rows) {
        if (r.stays) expected_left.insert(r.name);
        else expected_logs.push_back("Eliminata cartella backup: " + r.name);
    }
    EXPECT_EQ(left(), expected_left);
    EXPECT_EQ(logs, expected_logs);
}

TEST_F(RetentionTest, LimitThatKeepsEverythingKeepsInterruptedRunsFoldersToo) {
    make_recorded("backup_20240101_000000", State::open, time_of("backup_20240101_000000"));
    make_recorded("backup_20240102_000000", State::complete, time_of("backup_20240102_000000"));
    for (const Json& limit : {Json(nullptr), Json(0), Json::parse("0"), Json(-1)}) {
        set_limit(limit);
        make_engine().manage_backup_limit(dest, source);
        EXPECT_EQ(left(), (std::set<std::string>{"backup_20240101_000000", "backup_20240102_000000"})) << limit;
    }
    EXPECT_TRUE(logs.empty());
}

// The names carry the local time of their making: after a change of time zone they no longer
// tell which folder is the newer. The record of when each run began does.
TEST_F(RetentionTest, FoldersAreOrderedByWhenTheyWereMadeNotByTheirNames) {
    ScopedTimeZone utc("UTC");
    // Made in Rome at 12:00 local time (11:00 UTC), then in New York at 07:00 local (12:00 UTC).
    const std::string in_rome = "backup_20240110_120000", in_new_york = "backup_20240110_070000";
    make_recorded(in_rome, State::complete, time_of("backup_20240110_110000"));
    make_recorded(in_new_york, State::complete, time_of("backup_20240110_120000"));
    // An older version's folder has no record: its name, read here and now, is all there is.
    const std::string unrecorded = "backup_20240110_113000";
    make_dir(unrecorded, dest);
    set_limit(2);

    make_engine().manage_backup_limit(dest, source);

    EXPECT_EQ(left(), (std::set<std::string>{in_new_york, unrecorded}));
    EXPECT_EQ(logs, (std::vector<std::string>{"Eliminata cartella backup: " + in_rome}));
}

}  // namespace
}  // namespace salvadex::test
