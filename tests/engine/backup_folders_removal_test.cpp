// Removing every backup folder of a destination: only real folders named as this program names
// them go, and never the source or one that holds it.
#include "engine/backup_folders_removal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/backup_error.h"
#include "engine/backup_records.h"
#include "engine/folder_identity.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

class BackupFoldersRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test::make_temp_folder("salvadex-removal");
        dest_ = root_ / "dest";
        fs::create_directories(dest_);
    }
    void TearDown() override {
        test::make_removable(root_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    static void write(const fs::path& p, const std::string& text = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    std::set<std::string> left() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dest_)) out.insert(path_to_utf8(e.path().filename()));
        return out;
    }
    void remove(const fs::path& source) {
        remove_backup_folders(path_to_utf8(dest_), source.empty() ? std::string() : path_to_utf8(source),
                              [&](const std::string& line) { logs_.push_back(line); });
    }

    // Writes the records a run keeps of backup folder `name`: complete, or begun only.
    void record(const std::string& name, bool complete) {
        const UniqueFolder d = open_named_folder(path_to_utf8(dest_));
        ASSERT_TRUE(d);
        const FolderId some_source{1, 2};
        if (complete) record_folder_complete(d.get(), name, system_now(), some_source, SeenListing());
        else record_folder_open(d.get(), name, system_now(), some_source);
    }
    FolderRecord::State state_of(const std::string& name) const {
        const UniqueFolder d = open_named_folder(path_to_utf8(dest_));
        return d ? read_folder_record(d.get(), name).state : FolderRecord::State::unknown;
    }

    fs::path root_, dest_;
    std::vector<std::string> logs_;
};

TEST_F(BackupFoldersRemoval, RemovesOnlyBackupFoldersWithAllTheyHold) {
    write(dest_ / "backup_20240101_000000" / "a" / "b" / "f.txt");
    write(dest_ / "backup_20240102_000000" / "g.txt");
    fs::create_directories(dest_ / "backup_old");
    write(dest_ / "backup_20240103_000000");  // a file with a backup folder's name
    fs::create_directories(dest_ / "Backup_20240104_000000");
    write(dest_ / "notes" / "keep.txt");
    const fs::path source = root_ / "source";
    write(source / "s.txt");

    remove(source);

    EXPECT_EQ(left(), (std::set<std::string>{"backup_20240103_000000", "Backup_20240104_000000", "backup_old",
                                             "notes"}));
    EXPECT_TRUE(fs::exists(dest_ / "notes" / "keep.txt"));
    EXPECT_TRUE(fs::exists(source / "s.txt"));
    EXPECT_TRUE(logs_.empty());
}

// Only the names this program gives its folders: any other "backup_" folder is the user's.
TEST_F(BackupFoldersRemoval, OnlyFoldersNamedAsThisProgramNamesThem) {
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {"backup_20240101_000000", true},
        {"backup_20991231_235959", true},
        {"backup_foto", false},
        {"backup_2024", false},
        {"backup_", false},
        {"backup_20240101_00000x", false},
        {"backup_2024010a_000000", false},
        {"backup_20240101-000000", false},
        {"backup_20240101_0000000", false},
        {"backup_holidays_photos", false},  // the shape of a stamp, no digits
        {"xbackup_20240101_000000", false},
    };
    for (const Case& c : cases) write(dest_ / c.name / "photo.jpg");

    remove(root_ / "source");

    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(dest_ / c.name), !c.removed) << c.name;
        if (!c.removed) {
            EXPECT_TRUE(fs::exists(dest_ / c.name / "photo.jpg")) << c.name;
        }
    }
    EXPECT_TRUE(logs_.empty());
}

TEST_F(BackupFoldersRemoval, NoSourceOrAMissingOneHoldsNothing) {
    for (const fs::path& source : {fs::path(), root_ / "missing"}) {
        write(dest_ / "backup_20240101_000000" / "f.txt");
        remove(source);
        EXPECT_EQ(left(), std::set<std::string>{}) << path_to_utf8(source);
    }
}

TEST_F(BackupFoldersRemoval, TheSourceAndWhatHoldsItStay) {
    // The source is a backup folder itself, or lies deep inside one: that folder stays, whole.
    const fs::path is_source = dest_ / "backup_20240101_000000";
    const fs::path holds_source = dest_ / "backup_20240102_000000";
    for (const fs::path& source : {is_source, holds_source / "deep" / "source"}) {
        SCOPED_TRACE(path_to_utf8(source));
        write(is_source / "mine.txt");
        write(holds_source / "deep" / "source" / "mine.txt");
        write(holds_source / "other.txt");
        write(dest_ / "backup_20240103_000000" / "f.txt");
        logs_.clear();

        remove(source);

        const fs::path kept = source == is_source ? is_source : holds_source;
        EXPECT_EQ(left(), std::set<std::string>{path_to_utf8(kept.filename())});
        EXPECT_TRUE(fs::exists(source / "mine.txt"));
        if (kept == holds_source) {
            EXPECT_TRUE(fs::exists(holds_source / "other.txt"));
        }
        ASSERT_EQ(logs_.size(), 1u);
        EXPECT_EQ(logs_[0], "Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo "
                            "interno: " + path_to_utf8(kept));
    }
}

// With every backup folder gone, the program's records of them go too, with what a removal cut
// off had left on its way out.
TEST_F(BackupFoldersRemoval, TheRecordsGoWithTheFolders) {
    write(dest_ / "backup_20240101_000000" / "f.txt");
    write(dest_ / "backup_20240102_000000" / "g.txt");
    record("backup_20240101_000000", true);
    record("backup_20240102_000000", false);
    record("backup_20231231_000000", true);  // a folder gone before
    write(dest_ / kRecordsFolder / kRemovingFolder / "backup_20231230_000000" / "half.txt");
    write(dest_ / "notes" / "keep.txt");

    remove(root_ / "source");

    EXPECT_EQ(left(), std::set<std::string>{"notes"});
    EXPECT_TRUE(logs_.empty());
}

// A folder that holds the source stays, and so do its records; those of the folders removed go.
TEST_F(BackupFoldersRemoval, ASparedFolderKeepsItsRecords) {
    const fs::path source = dest_ / "backup_20240101_000000" / "source";
    write(source / "mine.txt");
    write(dest_ / "backup_20240102_000000" / "g.txt");
    record("backup_20240101_000000", true);
    record("backup_20240102_000000", true);

    remove(source);

    EXPECT_EQ(left(), (std::set<std::string>{"backup_20240101_000000", kRecordsFolder}));
    EXPECT_EQ(state_of("backup_20240101_000000"), FolderRecord::State::complete);
    EXPECT_EQ(state_of("backup_20240102_000000"), FolderRecord::State::unknown);
    EXPECT_TRUE(fs::exists(source / "mine.txt"));
    ASSERT_EQ(logs_.size(), 1u);
}

// A records folder that is a link is never followed, nor removed: the program made none.
TEST_F(BackupFoldersRemoval, ARecordsFolderThatIsALinkIsLeftAlone) {
    write(root_ / "elsewhere" / "precious.txt", "p");
    std::error_code ec;
    fs::create_directory_symlink(root_ / "elsewhere", dest_ / kRecordsFolder, ec);
    if (ec) GTEST_SKIP() << "cannot make a link here: " << ec.message();

    remove(root_ / "source");

    EXPECT_TRUE(fs::is_symlink(dest_ / kRecordsFolder));
    EXPECT_EQ(left(), std::set<std::string>{kRecordsFolder});
    std::ifstream in(root_ / "elsewhere" / "precious.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "p");
}

// Cut off half-way (here: a file that cannot be deleted), the removal leaves no half-emptied
// folder under a backup folder's name.
TEST_F(BackupFoldersRemoval, AFolderThatCannotBeRemovedLeavesTheBackupNames) {
    write(dest_ / "backup_20240101_000000" / "sub" / "stuck.txt");
    const fs::path stuck = dest_ / "backup_20240101_000000" / "sub" / "stuck.txt";
    if (std::system(("chattr +i '" + path_to_utf8(stuck) + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available here";

    EXPECT_THROW(remove(root_ / "source"), BackupError);

    EXPECT_FALSE(fs::exists(dest_ / "backup_20240101_000000"));
    EXPECT_TRUE(fs::exists(dest_ / kRecordsFolder / kRemovingFolder / "backup_20240101_000000" / "sub" / "stuck.txt"));
}

TEST_F(BackupFoldersRemoval, AMissingDestinationIsAFailure) {
    EXPECT_THROW(remove_backup_folders(path_to_utf8(root_ / "missing"), "", [](const std::string&) {}), BackupError);
}

}  // namespace
}  // namespace salvadex
