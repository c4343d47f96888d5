/*
 * Compares a source tree with its backup and checks which backup entries are listed as deleted,
 * then removed. Detection yields a file list and a folder list of full backup paths; removal takes
 * such lists, and a full backup does both in one pass. Results are read from the returned count,
 * the progress and log messages gathered by the fixture, and the tree left on disk. The tests
 * about unlistable folders run detection as an unprivileged user, because root would read those
 * folders regardless of their mode.
 */
#include <set>
#include <sstream>

#include "engine/copy_file.h"
#include "engine/engine_fixture.h"

namespace salvadex::test {
namespace {

class DeletionsTest : public EngineFixture {
public:
    DeletionsTest() {
        state.backup_running = true;
        backup = make_dir("backup_20240101_000000", dest);
    }
    // Cuts the backup path and the separator after it, so "<backup>/gone/deeper" becomes
    // "gone/deeper". Each path must therefore lie below the backup folder. Being a set, the result
    // says nothing about list order.
    std::set<std::string> rel_set(const PathList& list) const {
        std::set<std::string> out;
        for (const auto& p : list) out.insert(p.substr(backup.size() + 1));
        return out;
    }
    // The deletion lists as an unprivileged user sees them: "file REL" lines, then "folder REL"
    // lines; nullopt where privileges cannot be dropped.
    auto deletions_as_nobody() {
        // Both lists are flattened into one string, the single value handed back from the
        // unprivileged run.
        return run_as_nobody([&] {
            const auto [files, folders] = make_engine().detect_deletions(source, backup);
            std::ostringstream o;
            for (const auto& f : files) o << "file " << f.substr(backup.size() + 1) << "\n";
            for (const auto& f : folders) o << "folder " << f.substr(backup.size() + 1) << "\n";
            return o.str();
        });
    }
    // Full path without a trailing separator; the cuts by size() + 1 depend on that.
    std::string backup;
};

TEST_F(DeletionsTest, ListsWhatTheSourceNoLongerHasOfEitherKind) {
    write_file("kept.txt", "k");
    // Names are matched by exact case: this entry does not keep the backup's "readme.txt" from
    // being listed.
    write_file("Readme.txt", "case changed");
    // A name counts as present only if the kind agrees. The backup has a folder here, so that
    // folder and its file are both listed; "was_file" is the reverse, and only the backup's file
    // is.
    write_file("was_folder", "now a file");
    write_file("was_file/inside.txt", "now a folder");
    make_dir("empty_kept");

    write_file("kept.txt", "k", -1, backup);
    write_file("readme.txt", "old case", -1, backup);
    write_file("was_folder/old.txt", "x", -1, backup);
    write_file("was_file", "x", -1, backup);
    write_file("gone/deeper/g.txt", "x", -1, backup);
    make_dir("empty_kept", backup);

    const auto [files, folders] = make_engine().detect_deletions(source, backup);
    EXPECT_EQ(rel_set(files), (std::set<std::string>{"readme.txt", "was_folder/old.txt", "was_file",
                                                     "gone/deeper/g.txt"}));
    EXPECT_EQ(rel_set(folders), (std::set<std::string>{"was_folder", "gone", "gone/deeper"}));
}

// The two absences are treated differently. Without a backup folder there is nothing to delete,
// but a missing source read as an empty one would condemn the whole backup, so it has to throw.
TEST_F(DeletionsTest, MissingBackupFolderListsNothingMissingSourceFails) {
    const auto [files, folders] = make_engine().detect_deletions(source, dest + "/nowhere");
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(folders.empty());

    write_file("precious.txt", "keep me", -1, backup);
    fs::remove_all(source);
    EXPECT_THROW(make_engine().detect_deletions(source, backup), BackupError);
}

TEST_F(DeletionsTest, FullPassRemovesAndCountsFilesAndEmptyFolders) {
    // Same content and same time on both sides, so the pass finds nothing to copy and this file
    // adds nothing to the count.
    write_file("kept.txt", "k", kSec);
    write_file("kept.txt", "k", kSec, backup);
    write_file("old.txt", "x", -1, backup);
    make_dir("empty_old", backup);
    write_file("tree/sub/leaf.txt", "x", -1, backup);
    // A copy in flight under its temporary name (a live mirror's, renamed into place in a
    // moment): never taken for an item the source no longer has.
    write_file(".salvadex-Ab12Cd.tmp", "half a copy", -1, backup);

    // The up-to-date copy is no update; the five removals are.
    EXPECT_EQ(make_engine().full_backup(source, backup), 5);
    TreeSnapshot left = snapshot_tree(backup);
    // Erasing returns 1 only if the temporary file survived the pass; with it taken out, the rest
    // must equal the source.
    EXPECT_EQ(left.erase(".salvadex-Ab12Cd.tmp"), 1u);
    EXPECT_EQ(left, snapshot_tree(source));
    std::multiset<std::string> texts;
    for (const auto& [value, text] : progress)
        if (text != "File: kept.txt") {
            EXPECT_EQ(value, 0.0) << text;
            texts.insert(text);
        }
    // Messages carry the last path component only. Two files and three folders make the five;
    // "tree" can go because "leaf.txt" and "sub" went before it.
    EXPECT_EQ(texts, (std::multiset<std::string>{"Eliminato: old.txt", "Eliminato: leaf.txt",
                                                 "Eliminata cartella: empty_old", "Eliminata cartella: sub",
                                                 "Eliminata cartella: tree"}));
    EXPECT_TRUE(logs.empty());
}

// With no live mirror beside the run (the headless tool), a file under the temporary name is
// what a killed run left, in the folder and below it: the pass leaves the backup as the source.
TEST_F(DeletionsTest, TheSoleWriterRemovesWhatAKilledRunLeftUnderTheTemporaryName) {
    write_file("kept/a.txt", "k", kSec);
    write_file("kept/a.txt", "k", kSec, backup);
    write_file(".salvadex-0ccd5e.tmp", "s", -1, backup);
    write_file("kept/.salvadex-Ab12Cd.tmp", "half a copy", -1, backup);

    EngineContext ctx = make_context();
    ctx.sole_writer = true;
    // The two temporary files are the whole count, since "a.txt" is already up to date.
    EXPECT_EQ(BackupEngine(ctx).full_backup(source, backup), 2);
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
}

// A folder's path is longer than its parent's, so this order empties parents before their turn.
// Below the backup the lengths are 5 for a/b/c, 3 for a/b and z/q, 1 for a and z; ties keep the
// order of the list, hence b before q and a before z.
TEST_F(DeletionsTest, FoldersGoLongestPathFirstEqualLengthsInListOrder) {
    for (const char* f : {"a/b/c", "z/q", "a/b", "a"}) make_dir(f, backup);
    const PathList folders = {backup + "/a", backup + "/a/b", backup + "/z/q", backup + "/a/b/c", backup + "/z"};
    EXPECT_EQ(make_engine().remove_deleted_items(backup, {}, folders), 5);
    std::vector<std::string> texts;
    for (const auto& p : progress) texts.push_back(p.second);
    EXPECT_EQ(texts, (std::vector<std::string>{"Eliminata cartella: c", "Eliminata cartella: b",
                                               "Eliminata cartella: q", "Eliminata cartella: a",
                                               "Eliminata cartella: z"}));
}

// Of three files, one is removed and counted, one fails and is logged, and one is already absent,
// which gives neither a count nor a log line. The folder still holds the stuck file, so it stays,
// also without a log line.
TEST_F(DeletionsTest, UndeletableFileIsLoggedAndItsFolderStaysUncounted) {
    const std::string stuck = write_file("box/stuck.txt", "x", -1, backup);
    write_file("box/free.txt", "x", -1, backup);
    if (!set_immutable(stuck, true)) GTEST_SKIP() << "chattr +i is not available here";

    const PathList files = {backup + "/box/free.txt", stuck, backup + "/box/already_gone.txt"};
    EXPECT_EQ(make_engine().remove_deleted_items(backup, files, {backup + "/box"}), 1);
    EXPECT_EQ(logs, (std::vector<std::string>{"Errore nell'eliminare il file " + stuck + ": " +
                                              std::strerror(EPERM) + ": '" + stuck + "'"}));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0], std::pair(0.0, std::string("Eliminato: free.txt")));
    EXPECT_TRUE(fs::exists(backup + "/box"));
}

// A folder that cannot be listed proves nothing about its contents. "other.txt" really is absent
// from the source, yet it must not be reported, while "stray.txt" in the readable folder is.
TEST_F(DeletionsTest, NothingBelowAnUnlistableSourceFolderCountsAsDeleted) {
    write_file("closed/secret.txt", "x");
    make_dir("open");
    write_file("closed/secret.txt", "x", -1, backup);
    write_file("closed/other.txt", "x", -1, backup);
    write_file("open/stray.txt", "x", -1, backup);
    ::chmod(source.c_str(), 0755);
    ::chmod((source + "/open").c_str(), 0755);
    ::chmod((source + "/closed").c_str(), 0700);
    (void)std::system(("chmod -R a+rX '" + dest + "'").c_str());

    const auto out = deletions_as_nobody();
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_EQ(*out, "file open/stray.txt\n");
}


// The shield goes by the path from the root, not by the folder's name. Everything under the
// backup's outer/inner/closed is left out, even the subfolder "deeper", but outer/closed has no
// counterpart in the source and is listed with its file.
TEST_F(DeletionsTest, UnlistableFolderDeepInTheSourceShieldsOnlyItsOwnCopy) {
    write_file("outer/inner/closed/secret.txt", "x");
    write_file("outer/inner/open.txt", "x");
    write_file("outer/inner/closed/secret.txt", "x", -1, backup);
    write_file("outer/inner/closed/deeper/other.txt", "x", -1, backup);
    write_file("outer/inner/stray.txt", "x", -1, backup);
    write_file("outer/closed/stray.txt", "x", -1, backup);  // same name, other place
    (void)std::system(("chmod -R a+rX '" + source + "' '" + dest + "'").c_str());
    ::chmod((source + "/outer/inner/closed").c_str(), 0700);

    const auto out = deletions_as_nobody();
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    // Line order is left open here, but a line reported twice would still fail the comparison.
    std::multiset<std::string> lines;
    std::istringstream in(*out);
    for (std::string l; std::getline(in, l);) lines.insert(l);
    EXPECT_EQ(lines, (std::multiset<std::string>{"file outer/inner/stray.txt", "file outer/closed/stray.txt",
                                                 "folder outer/closed"}));
}

}  // namespace
}  // namespace salvadex::test
