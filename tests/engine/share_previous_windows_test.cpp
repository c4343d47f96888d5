// A new backup folder on Windows takes its unchanged files from the previous one as hard links,
// made relative to the open folder handles: one file with two names, the previous name untouched.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/copy_file.h"
#include "engine/copy_folders_windows.h"
#include "engine/destination_abilities.h"
#include "settings/path_text.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

constexpr ULONGLONG kModified = 133'443'936'011'234'567ULL;

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
    // The temporary stream above is closed at the end of its statement, before this handle sets
    // the time. A write flushed later would replace the time again.
    UniqueHandle h(::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h) << "error " << ::GetLastError();
    // FILETIME holds the 64-bit count as two halves, the low one first.
    const FILETIME m{DWORD(kModified), DWORD(kModified >> 32)};
    ASSERT_TRUE(::SetFileTime(h.get(), nullptr, &m, &m)) << "error " << ::GetLastError();
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens the item itself rather than what a link points to, and shares everything so that other
// open handles are no obstacle. A failed open fails the test through EXPECT, since ASSERT cannot
// be used in a function that returns a value, and gives back an all-zero record.
BY_HANDLE_FILE_INFORMATION identity(const fs::path& p) {
    BY_HANDLE_FILE_INFORMATION info{};
    UniqueHandle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    EXPECT_TRUE(h) << "error " << ::GetLastError();
    if (h) {
        EXPECT_TRUE(::GetFileInformationByHandle(h.get(), &info));
    }
    return info;
}

// Volume serial number and 64-bit file index together name one file. Two hard links agree in all
// three fields, while a separate copy with equal content has its own index.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

class SharePreviousWindows : public ::testing::Test, protected test::CopyFolders {
protected:
    void SetUp() override {
        open_folders("salvadex-share");
        open_previous_folder();
        // prev_ is both the folder the first copies go into and the one later copies share from,
        // so no test body runs without it.
        ASSERT_TRUE(prev_);
    }
    void TearDown() override { remove_folders(); }

    // Copies name from the source into the folder `to`, sharing from the previous folder when
    // `from_previous`.
    CopyOutcome copy_into(HANDLE to, const fs::path& to_path, const std::string& name, bool from_previous,
                          CopyCache& cache) {
        const std::string s = path_to_utf8(src_path_ / name), d = path_to_utf8(to_path / name);
        // Set again on every call, so one cache can serve calls with and without a previous
        // folder.
        cache.previous = from_previous ? prev_.get() : kNoFolder;
        return copy_keeping_times_at({src_.get(), name.c_str(), s}, {to, name.c_str(), d}, guard_, true, true,
                                     &cache);
    }

};

TEST_F(SharePreviousWindows, UnchangedFilesAreHardLinkedAndChangedOnesCopied) {
    const DestinationAbilities can = probe_destination(dst_.get());
    ASSERT_EQ(can.share, ShareKind::hard_link) << "the probe found no hard links here";
    EXPECT_TRUE(fs::is_empty(dst_path_)) << "the probe leaves nothing behind";

    write_file(src_path_ / "same.txt", "unchanged");
    write_file(src_path_ / "edited.txt", "first");
    // The first round fills the previous folder with plain copies, nothing being there to share
    // from yet.
    CopyCache first;
    first.abilities = can;
    ASSERT_EQ(copy_into(prev_.get(), prev_path_, "same.txt", false, first), CopyOutcome::copied);
    ASSERT_EQ(copy_into(prev_.get(), prev_path_, "edited.txt", false, first), CopyOutcome::copied);
    // Same time as before, but 14 bytes instead of 5: the size alone tells this version from the
    // one in the previous folder.
    write_file(src_path_ / "edited.txt", "second, longer");

    CopyCache second;
    second.abilities = can;
    EXPECT_EQ(copy_into(dst_.get(), dst_path_, "same.txt", true, second), CopyOutcome::copied);
    EXPECT_EQ(copy_into(dst_.get(), dst_path_, "edited.txt", true, second), CopyOutcome::copied);
    // Copying edited.txt in full, because it changed, must not count as a failure to share.
    EXPECT_EQ(second.share_error, 0);

    const BY_HANDLE_FILE_INFORMATION old_same = identity(prev_path_ / "same.txt");
    const BY_HANDLE_FILE_INFORMATION new_same = identity(dst_path_ / "same.txt");
    EXPECT_TRUE(same_file(old_same, new_same)) << "not linked";
    // Two names, one in each backup folder. A plain copy would show 1 here.
    EXPECT_EQ(new_same.nNumberOfLinks, 2u);
    EXPECT_FALSE(same_file(identity(prev_path_ / "edited.txt"), identity(dst_path_ / "edited.txt")));
    EXPECT_EQ(read_file(dst_path_ / "same.txt"), "unchanged");
    EXPECT_EQ(read_file(dst_path_ / "edited.txt"), "second, longer");
    // Had edited.txt been linked and then written through the new name, the previous folder would
    // now read the second text too.
    EXPECT_EQ(read_file(prev_path_ / "edited.txt"), "first");
}

}  // namespace
}  // namespace salvadex
