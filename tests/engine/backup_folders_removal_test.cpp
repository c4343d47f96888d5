// Removing every backup folder of a destination: only real folders named as this program names
// them go, and never the source or one that holds it.
#include "engine/backup_folders_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/backup_error.h"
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

TEST_F(BackupFoldersRemoval, AMissingDestinationIsAFailure) {
    EXPECT_THROW(remove_backup_folders(path_to_utf8(root_ / "missing"), "", [](const std::string&) {}), BackupError);
}

}  // namespace
}  // namespace salvadex
