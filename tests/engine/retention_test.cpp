#include <cstdlib>
#include <functional>
#include <ctime>
#include <optional>
#include <set>

#include "engine/bind_mount.h"
#include "engine/engine_fixture.h"
#include "engine/scoped_time_zone.h"

namespace salvadex::test {
namespace {

class RetentionTest : public EngineFixture {
public:
    std::set<std::string> left() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dest)) out.insert(e.path().filename().string());
        return out;
    }
    void set_limit(const Json& limit) {
        if (limit == "missing") config->with_lock([](Json& r) { r.erase("backup_limit"); });
        else config->set("backup_limit", limit);
    }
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

TEST_F(RetentionTest, FolderThatCannotBeRemovedIsLoggedAndTheOthersStillGo) {
    for (const auto& n : kDated) make_dir(n, dest);
    const std::string stuck = write_file(kDated[0] + "/locked.txt", "x", -1, dest);
    if (!set_immutable(stuck, true)) GTEST_SKIP() << "chattr +i is not available here";
    set_limit(4);

    make_engine().manage_backup_limit(dest, source);

    const std::string path = dest + "/" + kDated[0];
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "Errore nell'eliminare la cartella " + path + ": " + std::strerror(EPERM) + ": '" + stuck + "'",
                        "Eliminata cartella backup: " + kDated[1]}));
    EXPECT_EQ(left(), (std::set<std::string>{kDated[0], kDated[2], kDated[3], kDated[4], kDated[5]}));
    EXPECT_EQ(progress, (std::vector<std::pair<double, std::string>>{{0, "Eliminata cartella: " + kDated[1]}}));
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
    const BindMount bound(source, dest + "/backup_20200101_000000/deep/mnt");
    if (!bound.ok) GTEST_SKIP() << "cannot bind-mount here";
    make_dir("backup_20240101_000000", dest);
    config->set("backup_limit", 1);

    make_engine().manage_backup_limit(dest, source);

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

}  // namespace
}  // namespace salvadex::test
