// A backup folder is only ever brought up to date from its own source, and a run never writes
// onto another disk in the destination's place.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "engine/bind_mount.h"
#include "engine/engine_fixture.h"
#include "engine/tree_walk.h"

namespace salvadex::test {
namespace {

class OriginTest : public EngineFixture {
public:
    OriginTest() {
        state.backup_running = true;
        set_clock(2024, 3, 7, 14, 5, 9);
        write_file("a/one.txt", "one", 1000 * kSec);
        write_file("top.txt", "top", 1001 * kSec);
    }

    // A first run, then the clock moves on within the interval: the next run would keep the folder.
    std::string first_run() {
        make_engine().run_backup(source, dest);
        EXPECT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports.at(0).first) << reports.at(0).second;
        set_clock(2024, 3, 7, 14, 6, 0);
        return dest + "/backup_20240307_140509";
    }

    std::pair<bool, std::string> run(const std::string& from, const std::string& into) {
        make_engine().run_backup(from, into);
        return reports.back();
    }

    static constexpr const char* kSecond = "backup_20240307_140600";
};

TEST_F(OriginTest, TheRecordNamesTheFoldersAndTheirIdentities) {
    const std::string folder = first_run();
    const std::optional<BackupOrigin> origin = read_backup_origin(*config);
    ASSERT_TRUE(origin);
    struct stat s {}, d {};
    ASSERT_EQ(::stat(source.c_str(), &s), 0);
    ASSERT_EQ(::stat(dest.c_str(), &d), 0);
    EXPECT_EQ(origin->folder, folder);
    EXPECT_EQ(origin->source, (OriginFolder{source, uint64_t(s.st_dev), uint64_t(s.st_ino)}));
    EXPECT_EQ(origin->destination, (OriginFolder{dest, uint64_t(d.st_dev), uint64_t(d.st_ino)}));
}

TEST_F(OriginTest, TheSameSourceKeepsUpdatingItsFolder) {
    const std::string folder = first_run();
    write_file("top.txt", "edited", 2000 * kSec);
    const auto [ok, message] = run(source, dest);
    EXPECT_TRUE(ok) << message;
    EXPECT_EQ(message.substr(message.size() - base_name(folder).size()), base_name(folder)) << message;
    EXPECT_EQ(snapshot_tree(folder), snapshot_tree(source));
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(entries_beside_records(dest), 1);
}

// Whatever makes the current folder another source's copy, or its origin unknown, the next run
// makes a new folder and the old one keeps every file it had.
struct SourceChange {
    const char* name;
    std::function<std::string(OriginTest&)> change;  // returns the source the next run takes
};

const SourceChange kSourceChanges[] = {
    {"AnotherSourceFolder",
     [](OriginTest& t) {
         const std::string other = t.root + "/other";
         t.write_file("only-here.txt", "other source", -1, other);
         return other;
     }},
    {"SamePathAnotherFolder",  // the source folder replaced by another of the same name
     [](OriginTest& t) {
         fs::rename(t.source, t.root + "/source.old");
         t.write_file("new.txt", "new", -1);
         return t.source;
     }},
    {"RecordFromAnOlderVersion",
     [](OriginTest& t) {
         t.config->with_lock([](Json& r) { return r.erase(kBackupOriginKey); });
         return t.source;
     }},
    {"RecordOfAnotherFolder",
     [](OriginTest& t) {
         const std::optional<BackupOrigin> o = read_backup_origin(*t.config);
         t.config->set(kBackupOriginKey, origin_to_json({t.dest + "/backup_20200101_000000", o->source, o->destination}));
         return t.source;
     }},
};

class SourceChangeTable : public OriginTest, public ::testing::WithParamInterface<SourceChange> {};

TEST_P(SourceChangeTable, MakesANewFolderAndKeepsTheOldOne) {
    const std::string old_folder = first_run();
    const TreeSnapshot before = snapshot_tree(old_folder);
    const std::string next_source = GetParam().change(*this);

    const auto [ok, message] = run(next_source, dest);

    const std::string fresh = dest + "/" + kSecond;
    EXPECT_TRUE(ok) << message;
    EXPECT_EQ(message.rfind("Backup incrementale completato! ", 0), 0u) << message;
    EXPECT_EQ(snapshot_tree(old_folder), before);
    EXPECT_EQ(snapshot_tree(fresh), snapshot_tree(next_source));
    EXPECT_EQ(state.current_backup_folder(), fresh);
    EXPECT_TRUE(has_log("Non risulta che la cartella di backup corrente sia stata fatta da questa cartella "
                        "sorgente in questa destinazione, ne verrà creata una nuova: " +
                        old_folder));
    // The new folder is now the source's own: the run after it updates it in place.
    set_clock(2024, 3, 7, 14, 7, 0);
    EXPECT_TRUE(run(next_source, dest).first);
    EXPECT_EQ(entries_beside_records(dest), 2);
}

INSTANTIATE_TEST_SUITE_P(Origin, SourceChangeTable, ::testing::ValuesIn(kSourceChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock stands still (a test clock): the new folder would take the old folder's name in the
// same second, and the pass would turn another source's backup into this one's. The run waits
// for a name of its own and, never getting one here, fails with the old backup untouched.
TEST_F(OriginTest, AnotherSourcesFolderOfTheSameSecondIsNeverReused) {
    make_engine().run_backup(source, dest);
    const std::string old_folder = dest + "/backup_20240307_140509";
    const TreeSnapshot before = snapshot_tree(old_folder);
    const std::string other = root + "/other";
    write_file("x.txt", "other", -1, other);

    const auto [ok, message] = run(other, dest);

    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Errore durante il backup: esiste già una cartella di backup con lo stesso nome, fatta da "
                       "un'altra cartella sorgente: " + old_folder);
    EXPECT_EQ(snapshot_tree(old_folder), before);
}

TEST_F(OriginTest, AFirstRunMakesAMissingDestination) {
    const std::string fresh_dest = root + "/new/place";
    const auto [ok, message] = run(source, fresh_dest);
    EXPECT_TRUE(ok) << message;
    EXPECT_EQ(snapshot_tree(fresh_dest + "/backup_20240307_140509"), snapshot_tree(source));
}

TEST_F(OriginTest, AMissingDestinationFailsTheRunAndIsNotMadeAgain) {
    first_run();
    const std::string gone = root + "/dest.unplugged";
    fs::rename(dest, gone);
    const TreeSnapshot before = snapshot_tree(root);
    const std::string stored = config->snapshot().dump();

    const auto [ok, message] = run(source, dest);

    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Errore durante il backup: la cartella di destinazione non è disponibile (" +
                           std::string(std::strerror(ENOENT)) + ": '" + dest +
                           "'): collega il disco che la contiene, oppure sceglila di nuovo se l'hai spostata");
    EXPECT_FALSE(lexists_path(dest));
    EXPECT_EQ(snapshot_tree(root), before);
    EXPECT_EQ(config->snapshot().dump(), stored);  // not even the forced flag was taken

    fs::rename(gone, dest);  // plugged in again: the same folder, used as before
    EXPECT_TRUE(run(source, dest).first);
    EXPECT_EQ(entries_beside_records(dest), 1);
}

TEST_F(OriginTest, AnotherFolderMountedInTheDestinationsPlaceIsNeverWritten) {
    const std::string folder = first_run();
    // The disk is unplugged and something else now shows at its mount point.
    const std::string other_disk = root + "/other-disk";
    fs::create_directories(other_disk);
    BindMount mount(other_disk, dest);
    if (!mount.ok) GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);

    const auto [ok, message] = run(source, dest);

    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Errore durante il backup: la cartella di destinazione " + dest +
                           " non è più quella dell'ultimo backup (un altro disco o un'altra cartella con lo stesso "
                           "nome): collega il disco giusto, oppure sceglila di nuovo per usarla");
    EXPECT_TRUE(fs::is_empty(other_disk));

    // Chosen again in the window: the record of the old destination goes, and the run takes it.
    config->with_lock([](Json& r) {
        r["force_new_backup_folder"] = true;
        return r.erase(kBackupOriginKey);
    });
    EXPECT_TRUE(run(source, dest).first);
    EXPECT_EQ(snapshot_tree(other_disk + "/" + kSecond), snapshot_tree(source));
}

}  // namespace
}  // namespace salvadex::test
