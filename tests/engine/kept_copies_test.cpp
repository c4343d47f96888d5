// Items a run cannot copy never cost their last copy: an unreadable file or folder keeps the copy
// the backup had (a new backup folder shares the previous one's), and while a run leaves an item
// with no copy at all, the retention removes nothing. Unreadable items are made so for a run
// that has given up root; a name the destination refuses comes from a real exFAT driver.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/file_system_image.h"

namespace salvadex::test {
namespace {

class KeptCopiesTest : public EngineFixture {
protected:
    KeptCopiesTest() { config->set("backup_interval_hours", nullptr); }

    // One whole run at the given second of the fixture's clock, making a new backup folder.
    std::pair<bool, std::string> run_new_folder(int second) {
        set_clock(2026, 12, 18, 10, 0, second);
        config->set("force_new_backup_folder", true);
        state.backup_running = true;
        const size_t before = reports.size();
        make_engine().run_backup(source, dest);
        EXPECT_EQ(reports.size(), before + 1);
        return reports.empty() ? std::pair{false, std::string()} : reports.back();
    }

    // Lets a user without root's rights run in the fixture: the source and the destination become
    // that user's (so that shares are taken as they are for a user's own files), the
    // configuration and its run lock are opened to everyone.
    void open_to_nobody() {
        (void)std::system(("chown -R 65534:65534 '" + dest + "' '" + source + "'").c_str());
        ::close(::open((config_path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
        ::chmod((config_path + ".lock").c_str(), 0666);
        ::chmod(config_path.c_str(), 0666);
        ::chmod(source.c_str(), 0755);
    }

    // The same, as a user without root's leave to read everything. "skip" when not possible.
    std::string run_new_folder_as_nobody(int second) {
        open_to_nobody();
        const auto out = run_as_nobody([&] {
            const auto [ok, text] = run_new_folder(second);
            std::ostringstream o;
            o << ok << "\n" << text << "\n";
            for (const auto& l : logs) o << l << "\n";
            return o.str();
        });
        return out ? *out : "skip";
    }

    std::vector<std::string> folders() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dest))
            if (e.is_directory() && e.path().filename().string().rfind("backup_2", 0) == 0)
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(KeptCopiesTest, AnUnreadableFileKeepsItsLastCopyEvenWithALimitOfOne) {
    config->set("backup_limit", 1);
    write_file("a.txt", "a", kSec);
    const std::string secret = write_file("secret.txt", "version 1", kSec);
    ASSERT_TRUE(run_new_folder(1).first);

    // Edited, then made unreadable: the run cannot take the new version.
    write_file("secret.txt", "version 2, longer", 2 * kSec);
    ::chmod(secret.c_str(), 0000);
    const std::string out = run_new_folder_as_nobody(2);
    if (out == "skip") GTEST_SKIP() << "cannot drop privileges to nobody here";

    EXPECT_NE(out.find("0\nBackup completato con errori: 1 elementi non aggiornati: tenuta la copia precedente, "
                       "ad esempio " + secret + "\n"),
              std::string::npos)
        << out;
    // The limit removed the older folder; the new one holds the last copy there was.
    const std::vector<std::string> left = folders();
    ASSERT_EQ(left.size(), 1u) << out;
    EXPECT_EQ(left[0], dest + "/backup_20261218_100002");
    EXPECT_EQ(read_file(left[0] + "/secret.txt"), "version 1");
    EXPECT_EQ(read_file(left[0] + "/a.txt"), "a");
}

TEST_F(KeptCopiesTest, AnUnreadableFolderKeepsItsWholeLastCopy) {
    config->set("backup_limit", 1);
    write_file("Photos2019/a.jpg", "photo a", kSec);
    write_file("Photos2019/trip/b.jpg", "photo b", kSec);
    write_file("other.txt", "other", kSec);
    ASSERT_TRUE(run_new_folder(1).first);
    const std::string first = folders().at(0);
    struct stat before {};
    ASSERT_EQ(::stat((first + "/Photos2019/trip/b.jpg").c_str(), &before), 0);

    ::chmod((source + "/Photos2019").c_str(), 0000);
    const std::string out = run_new_folder_as_nobody(2);
    if (out == "skip") GTEST_SKIP() << "cannot drop privileges to nobody here";
    ::chmod((source + "/Photos2019").c_str(), 0755);

    EXPECT_NE(out.find("Backup completato con errori: 1 elementi non aggiornati: tenuta la copia precedente, "
                       "ad esempio " + source + "/Photos2019\n"),
              std::string::npos)
        << out;
    const std::vector<std::string> left = folders();
    ASSERT_EQ(left.size(), 1u) << out;
    EXPECT_EQ(read_file(left[0] + "/Photos2019/a.jpg"), "photo a");
    EXPECT_EQ(read_file(left[0] + "/Photos2019/trip/b.jpg"), "photo b");
    EXPECT_EQ(read_file(left[0] + "/other.txt"), "other");
    // Shared with the folder it came from, as an unchanged file is, not read again.
    struct stat after {};
    ASSERT_EQ(::stat((left[0] + "/Photos2019/trip/b.jpg").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << out;
}

TEST_F(KeptCopiesTest, AnItemWithNoCopyAnywhereHoldsTheRetentionUntilARunCopiesEverything) {
    config->set("backup_limit", 1);
    write_file("a.txt", "a", kSec);
    ASSERT_TRUE(run_new_folder(1).first);

    // A new file the run cannot read: no folder has it, so no folder may go.
    const std::string fresh = write_file("fresh.txt", "new", 2 * kSec);
    ::chmod(fresh.c_str(), 0000);
    const std::string out = run_new_folder_as_nobody(2);
    if (out == "skip") GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_NE(out.find("Backup completato con errori: 1 elementi non copiati, ad esempio " + fresh + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Nessuna cartella di backup eliminata: 1 elementi non copiati in questo backup, ad esempio " +
                       fresh + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(folders().size(), 2u);

    // Readable again: the next run copies everything and the limit applies.
    ::chmod(fresh.c_str(), 0644);
    const auto [ok, text] = run_new_folder(3);
    EXPECT_TRUE(ok) << text;
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_EQ(read_file(folders()[0] + "/fresh.txt"), "new");
}

TEST_F(KeptCopiesTest, AnUnreadableFileOfTheCurrentFolderKeepsItsCopyAndSaysSo) {
    // The folder being brought up to date keeps the copy it has.
    write_file("a.txt", "a", kSec);
    const std::string secret = write_file("secret.txt", "version 1", kSec);
    ASSERT_TRUE(run_new_folder(1).first);
    const std::string folder = folders().at(0);
    write_file("secret.txt", "version 2, longer", 2 * kSec);
    ::chmod(secret.c_str(), 0000);
    open_to_nobody();
    const auto out = run_as_nobody([&] {
        state.backup_running = true;
        make_engine().run_backup(source, dest);
        return reports.empty() ? std::string() : reports.back().second;
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_EQ(*out, "Backup completato con errori: 1 elementi non aggiornati: tenuta la copia precedente, ad esempio " +
                        secret);
    EXPECT_EQ(read_file(folder + "/secret.txt"), "version 1");
}

// exFAT through its FUSE driver answers "no such file" for a name with a colon: the item is
// skipped and named, everything else is copied, and the run says so.
TEST_F(KeptCopiesTest, ANameTheExfatDriverRefusesIsSkippedWhateverErrorItGives) {
    dest = make_dir("mnt", root);
    MountedImage image;
    if (const std::string why = image.mount(kExfatFuseImage, root + "/exfat.img", dest); !why.empty()) GTEST_SKIP() << why;

    write_file("a.txt", "a", kSec);
    const std::string refused = write_file("meeting 10:30.txt", "notes", kSec);
    write_file("z/after.txt", "z", kSec);
    const auto [ok, text] = run_new_folder(1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "Backup completato con errori: 1 elementi non copiati, ad esempio " + refused);
    const std::vector<std::string> made = folders();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(read_file(made[0] + "/a.txt"), "a");
    EXPECT_EQ(read_file(made[0] + "/z/after.txt"), "z");
}

}  // namespace
}  // namespace salvadex::test
