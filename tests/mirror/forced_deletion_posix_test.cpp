// Deletions that resist: the retries with their pauses and log lines, the forced deletion with
// its in-use names and marker files, and the clean-up at the next start finishing the job.
#include <ctime>
#include <functional>
#include <regex>

#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "mirror/mirror_fixture.h"

namespace salvadex::test {
namespace {

using ForcedDeletion = MirrorFixture;

// A file that cannot be deleted and cannot be renamed (immutable): after three attempts the
// forced path fails too, and says so.
TEST_F(ForcedDeletion, AnImmutableFileIsTriedThreeTimesThenReported) {
    const std::string locked = write_file("locked.txt", "x", -1, backup);
    if (!set_immutable(locked, true)) GTEST_SKIP() << "chattr +i is not available here";
    state.backup_scheduled = true;

    ops->delete_file_immediately(src("locked.txt"));

    const std::vector<std::string> expected = {
        "pause 0.3",
        "pause 0.3",
        "log: Impossibile eliminare " + locked + ": " + os_text(EPERM, locked),
    };
    EXPECT_EQ(journal_copy(), expected);
    EXPECT_TRUE(lexists_path(locked));
}

// The file retry under every kind of failure, through the unlink seam: `failures` failed
// unlinks with `err`, then real ones.
struct RetryCase {
    const char* name;
    int err;
    int failures;
    std::vector<std::string> journal;  // {path}: the copy's full path
    bool deleted;
};

const RetryCase kRetryCases[] = {
    {"in_use_twice", EBUSY, 2, {"pause 0.3", "pause 0.3", "status: File eliminato: f.txt", "refresh"}, true},
    // Deleted only on the forced path: no countdown refresh.
    {"in_use_three_times", EBUSY, 3, {"pause 0.3", "pause 0.3", "status: File eliminato: f.txt"}, true},
    {"in_use_always",
     EBUSY,
     1000,
     {"pause 0.3", "pause 0.3", "log: Impossibile eliminare {path}: Device or resource busy: '{path}'"},
     false},
    {"read_only_file_system_always",
     EROFS,
     1000,
     {"pause 0.3", "pause 0.3", "log: Impossibile eliminare {path}: Read-only file system: '{path}'"},
     false},
    {"input_output_error_once",
     EIO,
     1,
     {"log: Errore nell'eliminazione (tentativo 1): Input/output error: '{path}'", "pause 0.3",
      "status: File eliminato: f.txt", "refresh"},
     true},
    // Not a permission error: no forced path.
    {"input_output_error_always",
     EIO,
     1000,
     {"log: Errore nell'eliminazione (tentativo 1): Input/output error: '{path}'", "pause 0.3",
      "log: Errore nell'eliminazione (tentativo 2): Input/output error: '{path}'", "pause 0.3",
      "log: Errore nell'eliminazione (tentativo 3): Input/output error: '{path}'"},
     false},
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTable : public MirrorFixture, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTable, PausesLogsAndForcesAsTheFailureDemands) {
    const RetryCase& c = GetParam();
    const std::string copy = write_file("f.txt", "copy", -1, backup);
    state.backup_scheduled = true;
    int left = c.failures;
    ops->set_file_unlink([&](int dir, const std::string& name) {
        if (left-- > 0) return c.err;
        return unlink_file_at(dir, name);
    });

    ops->delete_file_immediately(src("f.txt"));

    std::vector<std::string> expected;
    for (std::string line : c.journal) {
        for (size_t at; (at = line.find("{path}")) != std::string::npos;) line.replace(at, 6, copy);
        expected.push_back(line);
    }
    EXPECT_EQ(journal_copy(), expected);
    EXPECT_EQ(lexists_path(copy), !c.deleted);
}

INSTANTIATE_TEST_SUITE_P(Mirror, RetryTable, ::testing::ValuesIn(kRetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy of a deleted file in a folder its owner may not write in (the copy of a read-only
// source folder): three refusals, then the owner alone is given write permission on the folder
// and the file goes. Nothing is opened to others.
TEST_F(ForcedDeletion, AReadOnlyFolderIsOpenedToItsOwnerOnlyOnTheForcedPath) {
    const std::string folder = make_dir("ro", backup);
    write_file("ro/f.txt", "copy", -1, backup);
    (void)std::system(("chown -R 65534:65534 '" + backup + "'").c_str());
    ::chmod(folder.c_str(), 0555);
    state.backup_scheduled = true;

    const auto out = journal_as_nobody([&] { ops->delete_file_immediately(src("ro/f.txt")); });
    ASSERT_TRUE(out) << "could not run as nobody";
    EXPECT_EQ(*out, "pause 0.3\npause 0.3\nstatus: File eliminato: f.txt\n");
    EXPECT_FALSE(lexists_path(folder + "/f.txt"));
    EXPECT_EQ(lstat_or_throw(folder).st_mode & 07777, 0755u);
}

// A folder deletion meets the same read-only folder: every file-system error leads to the
// forced deletion after three attempts one second apart.
TEST_F(ForcedDeletion, AFolderInAReadOnlyFolderGoesOnTheForcedPath) {
    const std::string folder = make_dir("ro", backup);
    write_file("ro/d/f.txt", "copy", -1, backup);
    (void)std::system(("chown -R 65534:65534 '" + backup + "'").c_str());
    ::chmod((folder + "/d").c_str(), 0555);
    ::chmod(folder.c_str(), 0555);
    state.backup_scheduled = true;

    const auto out = journal_as_nobody([&] { ops->delete_folder_immediately(src("ro/d")); });
    ASSERT_TRUE(out) << "could not run as nobody";
    EXPECT_EQ(*out, "pause 1.0\npause 1.0\nstatus: Cartella eliminata: d\n");
    EXPECT_FALSE(lexists_path(folder + "/d"));
    EXPECT_EQ(lstat_or_throw(folder).st_mode & 07777, 0755u);
}

// A folder whose tree holds a file that can be neither deleted nor renamed: the marker goes
// beside it, everything else goes, the folder stays, and the log tells it in this order. At the
// next start the clean-up deletes the file and its marker.
TEST_F(ForcedDeletion, AFileThatCannotBeDeletedOrRenamedIsMarkedForTheNextStart) {
    write_file("d/a.txt", "x", -1, backup);
    write_file("d/sub/other.txt", "x", -1, backup);
    write_file("d/z/zz.txt", "x", -1, backup);
    const std::string locked = write_file("d/sub/locked.txt", "x", -1, backup);
    if (!set_immutable(locked, true)) GTEST_SKIP() << "chattr +i is not available here";
    state.backup_scheduled = true;

    ops->delete_folder_immediately(src("d"));

    const std::string folder = in_backup("d");
    const std::vector<std::string> expected = {
        "pause 1.0",
        "pause 1.0",
        "log: File marcato per cancellazione successiva: " + locked,
        "log: Errore nella forzatura eliminazione: " + os_text(ENOTEMPTY, folder),
        "log: Impossibile eliminare cartella " + folder + ": " + os_text(ENOTEMPTY, folder),
        "log: Errore nell'eliminazione cartella: " + os_text(EPERM, locked),
    };
    EXPECT_EQ(journal_copy(), expected);

    const TreeSnapshot left = snapshot_tree(backup);
    EXPECT_EQ(left.size(), 4u);  // d, d/sub, the file and its marker
    ASSERT_TRUE(left.count("d/sub/locked.txt.TO_DELETE"));
    const std::regex form("File marcato per cancellazione il \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                          "File originale: (.*)\n");
    std::smatch match;
    const std::string text = left.at("d/sub/locked.txt.TO_DELETE").content;
    ASSERT_TRUE(std::regex_match(text, match, form)) << text;
    EXPECT_EQ(match[1].str(), locked);

    set_immutable(locked, false);
    logs.clear();
    make_engine().cleanup_marked_folders(dest, source);
    EXPECT_FALSE(lexists_path(locked));
    EXPECT_FALSE(lexists_path(locked + ".TO_DELETE"));
    const std::vector<std::string> cleaned = {
        "Trovato file marcato per cancellazione: " + locked,
        "File marcato cancellato con successo: " + locked,
    };
    EXPECT_EQ(logs, cleaned);
}

// A file held open elsewhere (the unlink seam refuses it) but free to be renamed: it stays under
// its in-use name, its folder stays, and the forced deletion fails.
TEST_F(ForcedDeletion, AFileInUseIsMovedAsideUnderItsInUseName) {
    write_file("d/busy.txt", "x", -1, backup);
    write_file("d/free.txt", "x", -1, backup);
    write_file("d/sub/more.txt", "x", -1, backup);
    ops->set_file_unlink([](int dir, const std::string& name) {
        if (name == "busy.txt") return EBUSY;
        return unlink_file_at(dir, name);
    });

    const std::time_t before = std::time(nullptr);
    EXPECT_THROW(ops->_force_delete_folder({backup, "d"}), BackupError);
    const std::time_t after = std::time(nullptr);

    const TreeSnapshot left = snapshot_tree(backup);
    ASSERT_EQ(left.size(), 2u);
    const std::string aside = std::next(left.begin())->first;  // d/busy.txt_in_uso_{seconds}
    ASSERT_EQ(aside.rfind("d/busy.txt_in_uso_", 0), 0u) << aside;
    const long long seconds = std::stoll(aside.substr(18));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    const std::vector<std::string> expected = {
        "log: File rinominato per evitare conflitti: " + in_backup(aside),
        "log: Errore nella forzatura eliminazione: " + os_text(ENOTEMPTY, in_backup("d")),
    };
    EXPECT_EQ(journal_copy(), expected);
}

// A file in a folder that is itself immutable: nothing can be done for it, and the log says so.
TEST_F(ForcedDeletion, AFileThatCannotEvenBeMarkedIsReported) {
    const std::string stuck = write_file("d/sub/f.txt", "x", -1, backup);
    if (!set_immutable(in_backup("d/sub"), true)) GTEST_SKIP() << "chattr +i is not available here";

    EXPECT_THROW(ops->_force_delete_folder({backup, "d"}), BackupError);

    const std::vector<std::string> expected = {
        "log: Impossibile eliminare, rinominare o marcare file: " + stuck,
        "log: Errore nella forzatura eliminazione: " + os_text(ENOTEMPTY, in_backup("d")),
    };
    EXPECT_EQ(journal_copy(), expected);
    EXPECT_TRUE(lexists_path(stuck));
}

// Links in the folder are deleted as links; what they lead to is never touched. A link standing
// at a marker's name is replaced by the marker, never written through.
TEST_F(ForcedDeletion, LinksAreRemovedAsLinksAndNeverWrittenThrough) {
    write_file("secret.txt", "keep me", -1, outside);
    write_file("victim.txt", "keep me too", -1, outside);
    make_dir("d/sub", backup);
    fs::create_symlink(outside + "/secret.txt", in_backup("d/to_file"));
    fs::create_directory_symlink(outside, in_backup("d/sub/to_folder"));
    const std::string locked = write_file("d/locked.txt", "x", -1, backup);
    fs::create_symlink(outside + "/victim.txt", in_backup("d/locked.txt.TO_DELETE"));
    if (!set_immutable(locked, true)) GTEST_SKIP() << "chattr +i is not available here";
    const TreeSnapshot outside_before = snapshot_tree(outside);

    EXPECT_THROW(ops->_force_delete_folder({backup, "d"}), BackupError);

    EXPECT_EQ(snapshot_tree(outside), outside_before);
    const TreeSnapshot left = snapshot_tree(backup);
    EXPECT_EQ(left.size(), 3u);  // d, the locked file and its marker
    ASSERT_TRUE(left.count("d/locked.txt.TO_DELETE"));
    EXPECT_EQ(left.at("d/locked.txt.TO_DELETE").type, 'f');
}

TEST_F(ForcedDeletion, AFolderOfLinksIsRemovedWhole) {
    write_file("secret.txt", "keep me", -1, outside);
    make_dir("d/sub", backup);
    fs::create_symlink(outside + "/secret.txt", in_backup("d/to_file"));
    fs::create_directory_symlink(outside, in_backup("d/sub/to_folder"));
    const TreeSnapshot outside_before = snapshot_tree(outside);

    ops->_force_delete_folder({backup, "d"});

    EXPECT_FALSE(lexists_path(in_backup("d")));
    EXPECT_EQ(snapshot_tree(outside), outside_before);
    EXPECT_TRUE(journal_copy().empty());
}

}  // namespace
}  // namespace salvadex::test
