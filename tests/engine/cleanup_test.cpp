#include <set>

#include "engine/engine_fixture.h"

namespace salvadex::test {
namespace {

using CleanupTest = EngineFixture;

size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST_F(CleanupTest, RemovesMarkedBackupFoldersAndMarkedFiles) {
    const std::string marked_folder = dest + "/backup_20240101_000000";
    write_file("backup_20240101_000000/_TO_DELETE.txt", "", -1, dest);
    write_file("backup_20240101_000000/sub/data.txt", "x", -1, dest);
    write_file("elsewhere/_TO_DELETE.txt", "", -1, dest);  // not a backup folder: stays

    const std::string kept = dest + "/backup_20240102_000000";
    const std::string marked = write_file("backup_20240102_000000/sub/file.txt", "x", -1, dest);
    write_file("backup_20240102_000000/sub/file.txt.TO_DELETE", "", -1, dest);
    const std::string alone = kept + "/alone.txt";
    write_file("backup_20240102_000000/alone.txt.TO_DELETE", "", -1, dest);
    write_file("backup_20240102_000000/report_in_uso_1700000000.txt", "in use", -1, dest);
    write_file("backup_20240102_000000/lower.to_delete", "other case", -1, dest);

    make_engine().cleanup_marked_folders(dest);

    EXPECT_FALSE(fs::exists(marked_folder));
    EXPECT_TRUE(fs::exists(dest + "/elsewhere/_TO_DELETE.txt"));
    EXPECT_FALSE(lexists_path(marked));
    EXPECT_FALSE(lexists_path(marked + ".TO_DELETE"));
    EXPECT_FALSE(lexists_path(alone + ".TO_DELETE"));
    EXPECT_TRUE(fs::exists(kept + "/report_in_uso_1700000000.txt"));
    EXPECT_TRUE(fs::exists(kept + "/lower.to_delete"));

    const std::vector<std::string> expected = {
        "Trovata cartella marcata per cancellazione: " + marked_folder,
        "Cartella marcata cancellata con successo: " + marked_folder,
        "Trovato file marcato per cancellazione: " + marked,
        "File marcato cancellato con successo: " + marked,
        "Trovato file marcato per cancellazione: " + alone,
    };
    EXPECT_EQ(std::multiset<std::string>(logs.begin(), logs.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    // Folders first, then markers; each "found" before its outcome.
    EXPECT_LT(index_of(logs, expected[1]), index_of(logs, expected[2]));
    EXPECT_LT(index_of(logs, expected[1]), index_of(logs, expected[4]));
    EXPECT_LT(index_of(logs, expected[2]), index_of(logs, expected[3]));
    EXPECT_TRUE(progress.empty());
}

TEST_F(CleanupTest, LockedItemsAreLoggedAndStayForTheNextStart) {
    const std::string folder = dest + "/backup_20240101_000000";
    write_file("backup_20240101_000000/_TO_DELETE.txt", "", -1, dest);
    const std::string stuck_in_folder = write_file("backup_20240101_000000/stuck.txt", "x", -1, dest);
    const std::string marked = write_file("backup_20240102_000000/locked.txt", "x", -1, dest);
    const std::string marker = write_file("backup_20240102_000000/locked.txt.TO_DELETE", "", -1, dest);
    if (!set_immutable(stuck_in_folder, true) || !set_immutable(marked, true))
        GTEST_SKIP() << "chattr +i is not available here";

    make_engine().cleanup_marked_folders(dest);

    EXPECT_TRUE(fs::exists(marked));
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(stuck_in_folder));
    const std::string eperm = std::strerror(EPERM);
    const std::vector<std::string> expected = {
        "Trovata cartella marcata per cancellazione: " + folder,
        "Impossibile cancellare cartella marcata " + folder + ": " + eperm + ": '" + stuck_in_folder + "'",
        "Trovato file marcato per cancellazione: " + marked,
        "Impossibile cancellare file marcato " + marked + ": " + eperm + ": '" + marked + "'",
    };
    EXPECT_EQ(logs, expected);
}

TEST_F(CleanupTest, MissingDestinationDoesNothing) {
    make_engine().cleanup_marked_folders(root + "/not_there");
    EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace salvadex::test
