// A backup folder taking its source folder's times, and the probe of a destination's time step,
// on Windows through folder handles.
#include "engine/folder_times.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/backup_error.h"
#include "engine/backup_tree_windows.h"
#include "engine/destination_abilities.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

// These tests stamp known times on a source folder and a backup folder, call match_folder or
// probe_destination, then read the backup side back and compare. The fixture builds both trees
// under a temporary base and holds the open root handles and the BackupTree that those calls take.
// Times travel as 64-bit counts of 100 ns ticks, the unit of FILETIME, while a destination's step
// is given in nanoseconds.
std::string text(const fs::path& p) { return path_to_utf8(p); }

// The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
ULONGLONG ticks(const FILETIME& t) { return ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// The nonzero last digits make a copy rounded to microseconds, or anything coarser, fail the
// equality checks.
constexpr ULONGLONG kModified = 133'443'936'011'234'567ULL;
constexpr ULONGLONG kAccessed = 133'485'408'029'876'543ULL;
constexpr ULONGLONG kOther = 132'000'000'000'000'000ULL;
// One second in 100 ns ticks: 10,000,000 x 100 ns.
constexpr ULONGLONG kSecond = 10'000'000;

void set_times(const fs::path& p, ULONGLONG modified, ULONGLONG accessed) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    UniqueHandle h(::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(h) << "error " << ::GetLastError();
    const FILETIME m{DWORD(modified), DWORD(modified >> 32)}, a{DWORD(accessed), DWORD(accessed >> 32)};
    // The null argument leaves the creation time unchanged.
    ASSERT_TRUE(::SetFileTime(h.get(), nullptr, &a, &m)) << "error " << ::GetLastError();
}

struct Times {
    ULONGLONG modified, accessed;
};
Times times_of(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    // EXPECT, because ASSERT cannot be used in a function that returns a value. On failure the
    // zeroed struct yields times of 0.
    EXPECT_TRUE(::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) << "error " << ::GetLastError();
    return {ticks(d.ftLastWriteTime), ticks(d.ftLastAccessTime)};
}

class FolderTimesWindows : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = test::make_temp_folder("salvadex-times");
        src_path_ = base_ / "source";
        dst_path_ = base_ / "backup";
        fs::create_directories(src_path_ / "a" / "b");
        fs::create_directories(dst_path_ / "a" / "b");
        src_ = open_root_folder(text(src_path_));
        dst_ = open_root_folder(text(dst_path_));
        tree_.emplace(text(dst_path_));
    }
    void TearDown() override {
        // Handles are released before the removal, since an open one can keep Windows from
        // deleting the folder.
        src_.reset();
        dst_.reset();
        tree_.reset();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    fs::path base_, src_path_, dst_path_;
    UniqueHandle src_, dst_;
    std::optional<BackupTree> tree_;
};

TEST_F(FolderTimesWindows, ABackupFolderTakesItsSourceFoldersTimes) {
    const DestinationAbilities ntfs{false, 100};
    // Both separators must reach the same nested folder, and the empty path stands for the root
    // itself.
    for (const char* rel : {"a\\b", "a/b", ""}) {
        SCOPED_TRACE(rel);
        set_times(src_path_ / fs::path(rel), kModified, kAccessed);
        // Reset each round, so that "a/b" cannot pass on what "a\b" left behind.
        set_times(dst_path_ / fs::path(rel), kOther, kOther);
        match_folder(src_.get(), *tree_, rel, ntfs);
        const Times t = times_of(dst_path_ / fs::path(rel));
        EXPECT_EQ(t.modified, kModified);
        EXPECT_EQ(t.accessed, kAccessed);
    }
}

TEST_F(FolderTimesWindows, TimesWithinTheDestinationsStepAreLeftAlone) {
    const DestinationAbilities fat{false, 2'000'000'000};
    set_times(src_path_ / "a", kModified, kAccessed);
    // One second apart is 1,000,000,000 ns, inside the 2,000,000,000 ns step, so neither time is
    // written, not even the access time that differs far more.
    set_times(dst_path_ / "a", kModified + kSecond, kOther);
    match_folder(src_.get(), *tree_, "a", fat);
    EXPECT_EQ(times_of(dst_path_ / "a").modified, kModified + kSecond);
    EXPECT_EQ(times_of(dst_path_ / "a").accessed, kOther);

    // Three seconds is 3,000,000,000 ns, beyond the step, so the source's exact time is written.
    set_times(dst_path_ / "a", kModified + 3 * kSecond, kOther);
    match_folder(src_.get(), *tree_, "a", fat);
    EXPECT_EQ(times_of(dst_path_ / "a").modified, kModified);
}

TEST_F(FolderTimesWindows, AFolderMissingOnEitherSideIsLeftAlone) {
    fs::create_directories(src_path_ / "only_source");
    fs::create_directories(dst_path_ / "only_backup");
    set_times(dst_path_ / "only_backup", kOther, kOther);
    EXPECT_NO_THROW(match_folder(src_.get(), *tree_, "only_source", {}));
    EXPECT_NO_THROW(match_folder(src_.get(), *tree_, "only_backup", {}));
    // Matching times must not create the missing backup folder.
    EXPECT_FALSE(fs::exists(dst_path_ / "only_source"));
    EXPECT_EQ(times_of(dst_path_ / "only_backup").modified, kOther);
}

TEST_F(FolderTimesWindows, TheProbeFindsTheStepAndLeavesTheFolderAsItWas) {
    set_times(dst_path_, kModified, kAccessed);
    const DestinationAbilities can = probe_destination(dst_.get());
    EXPECT_FALSE(can.keeps_mode);
    // NTFS, and wine on a Linux file system, keep times to 100 ns.
    EXPECT_EQ(can.time_step_ns, 100);
    // Looked at before it is listed, which may set its access time.
    const Times t = times_of(dst_path_);
    // Making a file in a folder changes the folder's modification time, so the probe has to put it
    // back.
    EXPECT_EQ(t.modified, kModified);
    EXPECT_EQ(t.accessed, kAccessed);
    std::size_t entries = 0;
    // SetUp made only "a" here; anything else counts as a leftover.
    for (const auto& e : fs::directory_iterator(dst_path_)) entries += e.path().filename() != "a";
    EXPECT_EQ(entries, 0u) << "the probe's file was left behind";
}

TEST_F(FolderTimesWindows, AFolderWhereNothingCanBeMadeKeepsTheStrictStep) {
    // A file's handle: nothing can be made below it.
    fs::create_directories(base_ / "plain");
    std::ofstream(base_ / "plain" / "f.txt") << "x";
    UniqueHandle plain = open_root_folder(text(base_ / "plain"));
    UniqueHandle file = open_beneath(plain.get(), "f.txt", FILE_READ_ATTRIBUTES, false);
    ASSERT_TRUE(file);
    const DestinationAbilities can = probe_destination(file.get());
    // Differing FILETIMEs are at least 100 ns apart, so a 1 ns step hides no difference.
    EXPECT_EQ(can.time_step_ns, 1);
    EXPECT_FALSE(can.keeps_mode);
}

}  // namespace
}  // namespace salvadex
