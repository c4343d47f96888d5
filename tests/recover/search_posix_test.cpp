// Backup folders, versions and search over folders made by real runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/backup_engine.h"
#include "recover/backup_folders.h"
#include "recover/name_listing.h"
#include "recover/search.h"
#include "recover/versions.h"
#include "recover_fixture.h"

namespace salvadex::test {
namespace {

using namespace salvadex::recover;

// Checks how backup folders are listed, how an item's versions are found and grouped, and how
// names are searched, over three real backups. Folders come newest first, and that order ties the
// parts together: versions follow it, and search results refer to a folder by its index in the
// list, so 0 is the third backup and 2 the first. The later tests follow the name listings kept
// under the destination's .salvadex, from the search that leaves them there to their removal with
// their folder. Several tests alter the backup folders on purpose, so there is no comparison after
// each test here.
class SearchTest : public RecoverFixture {
public:
    // Three folders: report.txt changes once, old.txt is deleted from the source after the first.
    void three_backups() {
        write_file("docs/Report.txt", "first", 1'700'000'000LL * kSec);
        write_file("docs/old.txt", "gone later", 1'700'000'001LL * kSec);
        write_file("photos/Perché.jpg", "jpeg", 1'700'000'002LL * kSec);
        first = backup_on(1, 10);
        fs::remove(source + "/docs/old.txt");
        // Report.txt has not changed since the first backup, so these two folders hold one version
        // of it and the third holds another.
        second = backup_on(8, 10);
        write_file("docs/Report.txt", "second, longer", 1'700'000'100LL * kSec);
        third = backup_on(15, 10);
    }

    // Every path found, with its folders' names newest first.
    std::map<std::string, std::vector<std::string>> search(const std::string& text, SearchOutcome* outcome = nullptr) {
        const std::vector<BackupFolder> folders = list_backup_folders(setup());
        // Sized for this very list of folders: the indices from folders_of are looked up in the
        // same vector below, so a list read again in between could name the wrong folders.
        SearchResults results(folders.size());
        const SearchOutcome o = search_backups(setup(), folders, text, results, {});
        if (outcome) *outcome = o;
        std::map<std::string, std::vector<std::string>> out;
        for (uint32_t id : results.by_path())
            for (size_t f : results.folders_of(id)) out[std::string(results.path(id))].push_back(folders[f].name);
        return out;
    }

    std::string first, second, third;
};

TEST_F(SearchTest, FoldersAreListedNewestFirstWithTheCurrentOneMarked) {
    three_backups();
    // Neither of these may be listed: the first name carries no date and time, and the second is
    // well formed but a link. Dated 2099, the link would come first if it were taken for a folder.
    fs::create_directories(dest + "/backup_foto");
    fs::create_symlink(dest + "/" + first, dest + "/backup_20990101_000000");
    const std::vector<BackupFolder> folders = list_backup_folders(setup());
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].name, third);
    EXPECT_TRUE(folders[0].current);
    EXPECT_EQ(folders[1].name, second);
    EXPECT_FALSE(folders[1].current);
    EXPECT_EQ(folders[2].name, first);
    EXPECT_EQ(display_time(folders[2].name), "01/12/2026 10:00:00");
}

TEST_F(SearchTest, VersionsComeNewestFirstAndTheSharedFileIsOneVersion) {
    three_backups();
    const auto folders = list_backup_folders(setup());
    const std::vector<ItemVersion> v = find_versions(setup(), folders, "docs/Report.txt");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].folder_name, third);
    // "second, longer" is 14 bytes.
    EXPECT_EQ(v[0].size, 14u);
    EXPECT_EQ(v[0].mtime_ns, 1'700'000'100LL * kSec);
    EXPECT_EQ(v[2].folder_name, first);
    EXPECT_EQ(v[2].kind, ItemKind::file);
    const std::vector<VersionGroup> groups = group_versions(setup(), "docs/Report.txt", v);
    ASSERT_EQ(groups.size(), 2u);
    // A group is a range of indices into v with last excluded: [0, 1) is the third backup alone,
    // [1, 3) the second and first together.
    EXPECT_EQ(groups[0].first, 0u);
    EXPECT_EQ(groups[0].last, 1u);
    EXPECT_EQ(groups[1].first, 1u);
    EXPECT_EQ(groups[1].last, 3u);

    // Same size, time and bytes in separate files are one version too; other bytes are not.
    const std::string a = dest + "/" + second + "/docs/Report.txt", b = dest + "/" + first + "/docs/Report.txt";
    // Removed before it is written anew: the two folders may share this file by a hard link, and
    // writing in place would then change the first folder's copy too.
    fs::remove(a);
    write_file("docs/Report.txt", "first", 1'700'000'000LL * kSec, dest + "/" + second);
    EXPECT_EQ(group_versions(setup(), "docs/Report.txt", find_versions(setup(), folders, "docs/Report.txt")).size(), 2u);
    fs::remove(a);
    // Same size of 5 bytes and same time as the first folder's copy, so only reading the bytes
    // tells them apart. That makes three groups of one folder each.
    write_file("docs/Report.txt", "FIRST", 1'700'000'000LL * kSec, dest + "/" + second);
    EXPECT_EQ(group_versions(setup(), "docs/Report.txt", find_versions(setup(), folders, "docs/Report.txt")).size(), 3u);
    (void)b;

    const std::vector<ItemVersion> gone = find_versions(setup(), folders, "docs/old.txt");
    // Folders that lack the item add no entry, so the list has one version and not three.
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].folder_name, first);
    EXPECT_TRUE(find_versions(setup(), folders, "nothing/here").empty());
    EXPECT_EQ(find_versions(setup(), folders, "docs")[0].kind, ItemKind::folder);
}

TEST_F(SearchTest, AFileDeletedWeeksAgoIsFoundLetterCaseAsideAndNothingInTheBackupsChanges) {
    three_backups();
    const auto before = backups_now();
    const auto found = search("OLD");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.at("docs/old.txt"), std::vector<std::string>{first});
    const auto report = search("report");
    EXPECT_EQ(report.at("docs/Report.txt"), (std::vector<std::string>{third, second, first}));
    // É and é are different multi-byte sequences in UTF-8, so folding ASCII letters alone would
    // not find this file.
    EXPECT_EQ(search("PERCHÉ").count("photos/Perché.jpg"), 1u);
    EXPECT_EQ(search("o").count("docs"), 1u) << "folders are found by their names too";
    EXPECT_TRUE(search("nowhere").empty());
    EXPECT_EQ(backups_now(), before);
}

TEST_F(SearchTest, ListingsAreKeptForSettledFoldersOnlyAndRebuiltWhenStaleOrMissing) {
    three_backups();
    search("report");
    // The search above has left a listing for the two settled folders.
    EXPECT_TRUE(fs::exists(records(first + ".names")));
    EXPECT_TRUE(fs::exists(records(second + ".names")));
    EXPECT_FALSE(fs::exists(records(third + ".names"))) << "the current folder is walked every time";

    const UniqueFolder dest_fd = open_destination(dest);
    NamesFrom how{};
    // The fourth argument says the folder is settled, so its listing may be used and written; how
    // receives where the names came from.
    names_of_folder(dest_fd.get(), dest, first, true, {}, &how);
    EXPECT_EQ(how, NamesFrom::listing);

    // A listing cut short, one of another folder that had the name, none at all: walked again.
    const std::string good = read_file(records(first + ".names"));
    // Three bytes short, the listing has to be rejected as a whole. The walk then writes it again,
    // byte for byte the same as before.
    write_file(".salvadex/" + first + ".names", good.substr(0, good.size() - 3), -1, dest);
    names_of_folder(dest_fd.get(), dest, first, true, {}, &how);
    EXPECT_EQ(how, NamesFrom::walk_recorded);
    EXPECT_EQ(read_file(records(first + ".names")), good);

    // The folder replaced by another of the same name (a new identity), with a new file.
    const std::string old_path = dest + "/" + first;
    // Moved away and not deleted: while the old folder still exists its inode cannot be given to
    // the new one, so the two identities surely differ.
    fs::rename(old_path, root + "/moved");
    fs::create_directories(old_path);
    write_file("new_in_replaced.txt", "x", -1, old_path);
    // The old listing is still there under this name and does not have the new file, so finding it
    // proves the folder was walked.
    EXPECT_EQ(search("new_in_replaced").size(), 1u);

    fs::remove(records(second + ".names"));
    names_of_folder(dest_fd.get(), dest, second, true, {}, &how);
    EXPECT_EQ(how, NamesFrom::walk_recorded);

    // The current folder is never listed, even when asked as settled it is trusted only by identity.
    names_of_folder(dest_fd.get(), dest, third, false, {}, &how);
    // walk, not walk_recorded: the names were read from the folder and no listing was kept.
    EXPECT_EQ(how, NamesFrom::walk);
}

TEST_F(SearchTest, BatchesReportEveryFolderOfEveryPathFound) {
    three_backups();
    const auto folders = list_backup_folders(setup());
    SearchResults results(folders.size());
    std::map<uint32_t, std::string> seen;
    std::map<std::string, std::set<size_t>> held;
    // A path is sent with its id in new_paths, and held then gives ids alone for the batch's
    // folder. The path must arrive in the same batch or an earlier one than the first use of its
    // id, or seen.at throws.
    search_backups(setup(), folders, "report", results, {}, [&](SearchBatch&& b) {
        for (auto& [id, rel] : b.new_paths) seen[id] = rel;
        for (uint32_t id : b.held) held[seen.at(id)].insert(b.folder);
    });
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.at("docs/Report.txt"), (std::set<size_t>{0, 1, 2}));
}

TEST_F(SearchTest, AStoppedSearchSaysSo) {
    three_backups();
    const auto folders = list_backup_folders(setup());
    SearchResults results(folders.size());
    // Already false when the search begins, so it has to stop before it adds a single result.
    std::atomic<bool> running{false};
    WorkHooks hooks;
    hooks.running = &running;
    EXPECT_TRUE(search_backups(setup(), folders, "report", results, hooks).stopped);
    EXPECT_EQ(results.size(), 0u);
}

TEST_F(SearchTest, TheListingGoesWithItsFolderByTheRetentionAndByTheStartUpCleanUp) {
    three_backups();
    // Makes the listings whose removal is checked below; without them the later checks for absence
    // would prove nothing.
    search("report");
    ASSERT_TRUE(fs::exists(records(first + ".names")));
    ASSERT_TRUE(fs::exists(records(second + ".names")));

    // With a limit of 3, the backup of day 22 is one too many, and the oldest folder must go
    // together with its listing while the second's stays.
    config->set("backup_limit", 3);
    backup_on(22, 10);  // the fourth folder: the first goes
    EXPECT_FALSE(fs::exists(dest + "/" + first));
    EXPECT_FALSE(fs::exists(records(first + ".names")));
    EXPECT_TRUE(fs::exists(records(second + ".names")));

    // Removed by hand: the start-up clean-up drops its records.
    fs::remove_all(dest + "/" + second);
    // Nothing but this call can notice that the folder has gone, so the listing left behind is
    // dropped here.
    make_engine().cleanup_marked_folders(dest, source);
    EXPECT_FALSE(fs::exists(records(second + ".names")));
}

}  // namespace
}  // namespace salvadex::test
