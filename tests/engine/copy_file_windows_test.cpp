// Copying one file into a backup folder on Windows, through folder handles: what only Windows
// has (attributes, sharing violations, read-only copies, long paths, reparse points).
#include "engine/copy_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/backup_tree_windows.h"
#include "engine/copy_file_windows.h"
#include "engine/copy_folders_windows.h"
#include "engine/nt_open_windows.h"
#include "engine/reparse_points_windows.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

// Truncates what is there and closes the file at the end of the statement, so no handle of the
// test's own is left to disturb the sharing checks.
void write_file(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text(const fs::path& p) { return path_to_utf8(p); }

// Splits the 64-bit count into its halves, low part first as FILETIME lays them out: 0x100000002
// becomes low 2 and high 1.
FILETIME filetime(ULONGLONG ticks) { return {DWORD(ticks), DWORD(ticks >> 32)}; }
// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 0x100000002 again.
ULONGLONG ticks(const FILETIME& t) { return ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// Odd times at 100 ns: 2023-11-14 and 2024-01-02, every digit below the second set.
constexpr ULONGLONG kModified = 133'443'936'011'234'567ULL;
// Differs from kModified so that a copy which swaps the two times is caught.
constexpr ULONGLONG kAccessed = 133'485'408'029'876'543ULL;

void set_times(const fs::path& p, ULONGLONG modified, ULONGLONG accessed) {
    // Asks just for the right to write attributes and shares everything, so it gets along with
    // other open handles. The backup flag is what lets CreateFileW open folders too.
    UniqueHandle h(::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(h) << "error " << ::GetLastError();
    const FILETIME m = filetime(modified), a = filetime(accessed);
    // SetFileTime takes creation, access and write time in this order; the null leaves the
    // creation time as it is.
    ASSERT_TRUE(::SetFileTime(h.get(), nullptr, &a, &m)) << "error " << ::GetLastError();
}

// Reads times and attributes by path without reading content. On failure the test is marked failed
// and a zeroed structure comes back, so the caller can go on.
WIN32_FILE_ATTRIBUTE_DATA look(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    EXPECT_TRUE(::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) << "error " << ::GetLastError();
    return d;
}

// Fixture over the shared folder helper, which supplies the open folders, their paths, the guard
// and copy(). Tests that expect an error go through failed_copy, which hands the exception back as
// a value so that its number and text can be checked along with what is left on disk.
class CopyFileWindows : public ::testing::Test, protected test::CopyFolders {
protected:
    void SetUp() override { open_folders("salvadex-copy"); }
    void TearDown() override { remove_folders(); }

    // The error a copy that must fail throws (error_number 0 and a failure when it does not).
    BackupError failed_copy(const std::string& name) {
        try {
            copy(name);
        } catch (const BackupError& e) {
            return e;
        }
        // Reached when the copy did not throw. ADD_FAILURE records the failure without leaving the
        // function, so a value must still be returned.
        ADD_FAILURE() << "copied";
        return BackupError("");
    }

    static std::vector<std::string> temporary_files(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string n = text(e.path().filename());
            // A prefix test: position 0 is the only place where the match may start.
            if (n.rfind(".salvadex-", 0) == 0) out.push_back(n);
        }
        return out;
    }
};

TEST_F(CopyFileWindows, KeepsContentTimesAndAttributes) {
    // Larger than one read, with every byte value.
    std::string content(3 * 1024 * 1024 + 123, '\0');
    // The odd factor brings in all byte values, and i / 251 breaks the 256-byte period, so blocks
    // written in the wrong order give different content.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 251);
    write_file(src_path_ / "data.bin", content);
    set_times(src_path_ / "data.bin", kModified, kAccessed);
    const DWORD wanted =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    // Set last, because the read-only attribute would stop the content from being written.
    ASSERT_TRUE(::SetFileAttributesW((src_path_ / "data.bin").c_str(), wanted));
    // What this file system keeps of them on the source is what the copy must keep.
    const DWORD source_kept = look(src_path_ / "data.bin").dwFileAttributes & kKeptAttributes;
    // Without the read-only attribute on the source, the comparison of attributes below would
    // prove little.
    ASSERT_TRUE(source_kept & FILE_ATTRIBUTE_READONLY);

    EXPECT_EQ(copy("data.bin"), CopyOutcome::copied);

    // Looked at before it is read, which may set its access time.
    const WIN32_FILE_ATTRIBUTE_DATA d = look(dst_path_ / "data.bin");
    EXPECT_EQ(read_file(dst_path_ / "data.bin"), content);
    EXPECT_EQ(ticks(d.ftLastWriteTime), kModified);
    EXPECT_EQ(ticks(d.ftLastAccessTime), kAccessed);
    EXPECT_EQ(d.dwFileAttributes & kKeptAttributes, source_kept);
    EXPECT_TRUE(temporary_files(dst_path_).empty());
}

TEST_F(CopyFileWindows, AnEmptyFileAndANameOutsideAsciiAreCopied) {
    // The name goes to copy() as UTF-8, while the test finds the file through path_from_utf8. A
    // conversion by the local code page on the way would create a different name, and the exists
    // check would fail.
    const std::string name = "\xc3\xa8mpty \xe2\x82\xac.txt";  // UTF-8
    write_file(src_path_ / path_from_utf8(name), "");
    set_times(src_path_ / path_from_utf8(name), kModified, kAccessed);
    EXPECT_EQ(copy(name), CopyOutcome::copied);
    ASSERT_TRUE(fs::exists(dst_path_ / path_from_utf8(name)));
    EXPECT_EQ(fs::file_size(dst_path_ / path_from_utf8(name)), 0u);
    EXPECT_EQ(ticks(look(dst_path_ / path_from_utf8(name)).ftLastWriteTime), kModified);
}

TEST_F(CopyFileWindows, AReadOnlyCopyIsReplaced) {
    write_file(src_path_ / "f.txt", "new content");
    write_file(dst_path_ / "f.txt", "old");
    // Windows refuses to replace or delete a read-only file in the ordinary way, so the copy has
    // to deal with the attribute itself.
    ASSERT_TRUE(::SetFileAttributesW((dst_path_ / "f.txt").c_str(), FILE_ATTRIBUTE_READONLY));

    EXPECT_EQ(copy("f.txt"), CopyOutcome::copied);
    EXPECT_EQ(read_file(dst_path_ / "f.txt"), "new content");
    // Attributes come from the source, so the old copy's read-only mark must not pass to the new
    // one.
    EXPECT_FALSE(look(dst_path_ / "f.txt").dwFileAttributes & FILE_ATTRIBUTE_READONLY);  // as the source
    EXPECT_TRUE(temporary_files(dst_path_).empty());
}

TEST_F(CopyFileWindows, ACopyAnotherProgramHasOpenIsReplacedAndItsReaderKeepsWhatItReads) {
    struct Case {
        const char* what;
        DWORD attributes;  // of the old copy
        DWORD sharing;     // the other program's
        DWORD error;       // 0: replaced
    };
    // Sharing deletion is what decides the cases: it allows the old file to be moved or removed
    // while the reader has it open. With FILE_SHARE_READ alone the system refuses, and the copy
    // must report that.
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const Case cases[] = {
        {"reader sharing its deletion (viewer, indexer)", FILE_ATTRIBUTE_NORMAL, all, 0},
        {"read-only, reader sharing its deletion", FILE_ATTRIBUTE_READONLY, all, 0},
        {"reader not sharing its deletion", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(src_path_ / "f.txt", "new content");
        ::SetFileAttributesW((dst_path_ / "f.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        write_file(dst_path_ / "f.txt", "old");
        ASSERT_TRUE(::SetFileAttributesW((dst_path_ / "f.txt").c_str(), c.attributes));
        // Opened before the copy and held across it, standing in for a viewer or indexer.
        UniqueHandle reader(::CreateFileW((dst_path_ / "f.txt").c_str(), GENERIC_READ, c.sharing, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader) << "error " << ::GetLastError();
        if (c.error == 0) {
            EXPECT_EQ(copy("f.txt"), CopyOutcome::copied);
            EXPECT_EQ(read_file(dst_path_ / "f.txt"), "new content");
        } else {
            EXPECT_EQ(failed_copy("f.txt").error_number(), int(c.error));
        }
        char got[8] = {};
        DWORD n = 0;
        EXPECT_TRUE(::ReadFile(reader.get(), got, sizeof got, &n, nullptr));
        // The reader still gets the old bytes in all three cases. A copy that wrote into the
        // existing file would show "new" here.
        EXPECT_EQ(std::string(got, n), "old");
        // A file deleted while open can linger until its last handle closes, so this must come
        // before the folder is searched for temporary files.
        reader.reset();
        if (c.error != 0) {
            EXPECT_EQ(read_file(dst_path_ / "f.txt"), "old");
        }
        EXPECT_TRUE(temporary_files(dst_path_).empty());  // the old copy stepped aside went with its reader
    }
}

TEST_F(CopyFileWindows, SkipUnchangedLeavesAnEqualCopyAndCopiesAChangedOne) {
    struct Case {
        const char* what;
        std::string copy_content;  // what stands at the target before the pass
        // Counted in ticks of 100 ns, so adding 10'000'000 moves the time by 1 s and 30'000'000 by
        // 3 s. With a 2 s step the first still counts as the same time and the second does not.
        ULONGLONG copy_modified;
        DestinationAbilities can;
        CopyOutcome outcome;
    };
    // The second value is the step in which the destination keeps times, in nanoseconds: 100 here
    // and 2 seconds in the next one.
    const DestinationAbilities ntfs{false, 100};
    const DestinationAbilities fat{false, 2'000'000'000};
    // Same size, other bytes: a copy left alone keeps them, a copy made takes the source's.
    const Case cases[] = {
        {"same size and time", "SOURCE", kModified, ntfs, CopyOutcome::unchanged},
        {"time 100 ns off", "SOURCE", kModified + 1, ntfs, CopyOutcome::copied},
        {"time 1 s off where times keep 2 s", "SOURCE", kModified + 10'000'000, fat, CopyOutcome::unchanged},
        {"time 3 s off where times keep 2 s", "SOURCE", kModified + 30'000'000, fat, CopyOutcome::copied},
        {"other size", "SOURCE!", kModified, ntfs, CopyOutcome::copied},
    };
    write_file(src_path_ / "f.txt", "source");
    set_times(src_path_ / "f.txt", kModified, kAccessed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dst_path_ / "f.txt", c.copy_content);
        // Comes after the write, which sets the time to now.
        set_times(dst_path_ / "f.txt", c.copy_modified, kAccessed);
        EXPECT_EQ(copy("f.txt", true, c.can), c.outcome);
        EXPECT_EQ(read_file(dst_path_ / "f.txt"),
                  c.outcome == CopyOutcome::unchanged ? c.copy_content : "source");
        // A copy left alone also keeps its own time: in the case that is 1 s off, the difference
        // stays and is not corrected.
        EXPECT_EQ(ticks(look(dst_path_ / "f.txt").ftLastWriteTime),
                  c.outcome == CopyOutcome::unchanged ? c.copy_modified : kModified);
    }
    // Without skip_unchanged an equal copy is written again.
    write_file(dst_path_ / "f.txt", "SOURCE");
    set_times(dst_path_ / "f.txt", kModified, kAccessed);
    // Size and time agree here, so the false argument alone makes the copy happen, and the
    // lower-case content proves it.
    EXPECT_EQ(copy("f.txt", false, ntfs), CopyOutcome::copied);
    EXPECT_EQ(read_file(dst_path_ / "f.txt"), "source");
}

TEST_F(CopyFileWindows, AVanishedSourceFailsNamingItAndLeavesTheOldCopy) {
    write_file(dst_path_ / "gone.txt", "old copy");
    const BackupError e = failed_copy("gone.txt");
    // The number is the system's own error code, which callers can compare without reading the
    // text.
    EXPECT_EQ(e.error_number(), ERROR_FILE_NOT_FOUND);
    const std::string what = e.what();
    EXPECT_NE(what.find(": '" + text(src_path_ / "gone.txt") + "'"), std::string::npos) << what;
    // Guards the order of the text. It relies on the check above, since npos would pass here too.
    EXPECT_GT(what.find(": '"), 0u) << what;  // the system's message comes first
    EXPECT_EQ(read_file(dst_path_ / "gone.txt"), "old copy");
    EXPECT_TRUE(temporary_files(dst_path_).empty());
}

TEST_F(CopyFileWindows, ASourceLockedByAnotherProgramFailsWithTheSharingViolation) {
    write_file(src_path_ / "locked.txt", "new");
    write_file(dst_path_ / "locked.txt", "old copy");
    // A sharing mode of 0 denies other opens for as long as the handle lives, so the copy cannot
    // even begin to read.
    UniqueHandle holder(::CreateFileW((src_path_ / "locked.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder) << "error " << ::GetLastError();
    const BackupError e = failed_copy("locked.txt");
    EXPECT_EQ(e.error_number(), ERROR_SHARING_VIOLATION);
    // The path in the message has to be the source's, because that is the file in use; the old
    // copy is not at fault.
    EXPECT_NE(std::string(e.what()).find(text(src_path_ / "locked.txt")), std::string::npos) << e.what();
    EXPECT_EQ(read_file(dst_path_ / "locked.txt"), "old copy");
    EXPECT_TRUE(temporary_files(dst_path_).empty());
}

TEST_F(CopyFileWindows, AFailedReplaceLeavesWhatStoodThereAndNoTemporaryFile) {
    // The temporary file is written in full; the rename over a folder then fails.
    write_file(src_path_ / "f.txt", "content");
    fs::create_directories(dst_path_ / "f.txt");
    // Content in the folder gives the test something to lose if the failed rename were to remove
    // what is in its way.
    write_file(dst_path_ / "f.txt" / "inside.txt", "kept");
    const BackupError e = failed_copy("f.txt");
    EXPECT_NE(e.error_number(), 0);
    // Names the wanted target although the file being renamed is the temporary one.
    EXPECT_NE(std::string(e.what()).find(text(dst_path_ / "f.txt")), std::string::npos) << e.what();
    EXPECT_EQ(read_file(dst_path_ / "f.txt" / "inside.txt"), "kept");
    EXPECT_TRUE(temporary_files(dst_path_).empty());
}

TEST_F(CopyFileWindows, ATargetFolderRemovedMeanwhileFailsAndLeavesNothing) {
    write_file(src_path_ / "f.txt", "content");
    fs::create_directories(base_ / "other");
    // The handle is taken while the folder exists and stays open through its removal, so the copy
    // later starts from a handle that is valid but leads to a folder without a name.
    UniqueHandle gone = open_root_folder(text(base_ / "other"));
    fs::remove(base_ / "other");
    // Where the name lingers until the handle closes, the situation cannot be produced, and the
    // test skips.
    if (fs::exists(base_ / "other"))
        GTEST_SKIP()
            << "a removed folder stays until its last handle closes here (wine; Windows without POSIX "
               "delete semantics), so it cannot vanish under an open handle";
    const std::string s = text(src_path_ / "f.txt"), d = text(base_ / "other" / "f.txt");
    try {
        copy_keeping_times_at({src_.get(), "f.txt", s}, {gone.get(), "f.txt", d}, guard_, false, false, nullptr);
        ADD_FAILURE() << "copied into a removed folder";
    } catch (const BackupError& e) {
        EXPECT_NE(e.error_number(), 0);
        // The failure belongs to the target side, so its path is expected in the text.
        EXPECT_NE(std::string(e.what()).find(d), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(base_ / "other"));
}

TEST_F(CopyFileWindows, AFolderIsNotCopied) {
    fs::create_directories(src_path_ / "sub");
    EXPECT_EQ(copy("sub"), CopyOutcome::special_skipped);
    // Not even an empty folder of that name may appear.
    EXPECT_FALSE(fs::exists(dst_path_ / "sub"));
}

TEST_F(CopyFileWindows, ALinkIsCopiedAsTheSameLinkAndWhatItLeadsToIsNotRead) {
    fs::create_directories(base_ / "outside");
    write_file(base_ / "outside" / "secret.txt", "outside");
    // The helpers return an empty text on success and the reason otherwise, which is kept in why.
    // Building the array already creates the links, as far as the system allows.
    const struct {
        const char* name;
        std::string why;
        bool folder;
    } links[] = {
        {"file link", test::make_symlink(src_path_ / "file link", base_ / "outside" / "secret.txt", false), false},
        {"folder link", test::make_symlink(src_path_ / "folder link", base_ / "outside", true), true},
        {"junction", test::make_junction(src_path_ / "junction", base_ / "outside"), true},
    };
    int made = 0;
    for (const auto& l : links) {
        const fs::path from = src_path_ / l.name, to = dst_path_ / l.name;
        // Both conditions count: a helper may report an error, or report none and still leave
        // something that is no reparse point. Such a kind is noted and passed over, so the others
        // are still tested.
        if (!l.why.empty() || !test::is_reparse_point(from)) {
            std::printf("NOTE: no %s here (wine 8 makes no reparse points): %s\n", l.name, l.why.c_str());
            continue;
        }
        ++made;
        set_times(from, kModified, kAccessed);
        EXPECT_EQ(copy(l.name), CopyOutcome::copied) << l.name;
        EXPECT_TRUE(test::is_reparse_point(to)) << l.name;
        // Comparing the raw reparse data shows that the link's kind and target were carried over
        // exactly and not built anew from a resolved path.
        EXPECT_EQ(test::reparse_data(to), test::reparse_data(from)) << l.name;
        EXPECT_EQ(ticks(look(to).ftLastWriteTime), kModified) << l.name;
        // A link to a folder carries the directory attribute itself, and so does a junction. A
        // link created with the wrong kind would not work.
        EXPECT_EQ(bool(look(to).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY), l.folder) << l.name;
        // The second copy has to recognise the link just made as equal, so a repeated pass leaves
        // links alone.
        EXPECT_EQ(copy(l.name, true), CopyOutcome::unchanged) << l.name;
    }
    EXPECT_TRUE(temporary_files(dst_path_).empty());
    EXPECT_EQ(read_file(base_ / "outside" / "secret.txt"), "outside");
    // With no link made, the loop has checked nothing, and a plain pass would be misleading.
    if (made == 0) GTEST_SKIP() << "no link of any kind can be made here (wine 8 makes no reparse points)";
}

TEST_F(CopyFileWindows, CopiesIntoAFolderBeyondMaxPath) {
    std::string rel;
    // Eight names of 40 characters, from 'a' to 'h', with 7 separators make 327 characters, which
    // is beyond MAX_PATH (260) even before the path of the backup folder is added.
    for (int i = 0; i < 8; ++i) rel += (rel.empty() ? "" : "\\") + std::string(40, char('a' + i));
    // Built step by step from the open backup folder, and the handle of the deepest folder comes
    // back, so no long path has to be opened.
    UniqueHandle deep = make_folders_beneath(dst_.get(), rel, text(dst_path_));
    const std::string target = text(dst_path_) + "\\" + rel + "\\f.txt";
    ASSERT_GT(target.size(), size_t(MAX_PATH));
    write_file(src_path_ / "f.txt", "deep");
    set_times(src_path_ / "f.txt", kModified, kAccessed);
    const std::string s = text(src_path_ / "f.txt");
    EXPECT_EQ(copy_keeping_times_at({src_.get(), "f.txt", s}, {deep.get(), "f.txt", target}, guard_, false, false,
                                    nullptr),
              CopyOutcome::copied);
    // Read back relative to the folder handle as well, because ordinary calls with the full path
    // may fail at this length.
    nt::Opened o =
        nt::open_relative(deep.get(), L"f.txt", FILE_READ_DATA | FILE_READ_ATTRIBUTES, nt::kOpen, 0);
    ASSERT_TRUE(o.handle) << "error " << o.error;
    char buffer[16];
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(o.handle.get(), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "deep");
    FILETIME modified;
    ASSERT_TRUE(::GetFileTime(o.handle.get(), nullptr, nullptr, &modified));
    EXPECT_EQ(ticks(modified), kModified);
    o.handle.reset();
    // File and folder handles are closed before the tree is removed, since open ones could keep it
    // in place. Naming the first level, the 40 letters 'a', is enough to take the rest along.
    deep.reset();
    remove_tree_at(dst_.get(), std::string(40, 'a'), text(dst_path_));
}

TEST_F(CopyFileWindows, TwoSpellingsOfOneNameMeetOnOneLock) {
    // Names differ only in letter case here, and so name one file.
    const std::mutex* lower = guard_.lock_entry(dst_.get(), "f\xc3\xa8.txt").mutex();  // each let go at once
    const std::mutex* upper = guard_.lock_entry(dst_.get(), "F\xc3\x88.TXT").mutex();
    const UniqueHandle base = open_root_folder(text(base_));
    // Reaches the same file from the parent folder with a relative path, where the folder's name
    // differs in letter case too. The lock must depend on the file meant, not on the handle and
    // text used to get there.
    const std::mutex* through_path = guard_.lock_entry(base.get(), "BACKUP\\f\xc3\x88.txt").mutex();
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(lower, through_path);
}

TEST_F(CopyFileWindows, WhatTheCallerSawAsAFolderIsNotOpenedAndALinkIsOpenedAsItIsNow) {
    // A folder handed in is believed: nothing is opened, so a missing entry does not fail.
    ItemStatus folder{};
    folder.attributes = FILE_ATTRIBUTE_DIRECTORY;
    const std::string s = text(src_path_ / "none"), d = text(dst_path_ / "none");
    // No entry called "none" exists in the source, so an attempt to open it would throw. The
    // skipped outcome shows that the status passed in settled the matter alone.
    EXPECT_EQ(copy_keeping_times_at({src_.get(), "none", s}, {dst_.get(), "none", d}, guard_, false, false, nullptr,
                                    &folder),
              CopyOutcome::special_skipped);
    EXPECT_FALSE(fs::exists(dst_path_ / "none"));
    // A link handed in is opened as itself, and its handle tells what it is: here a file again.
    ItemStatus link{};
    link.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    // The entry is a regular file although the status says link, as happens when it is replaced
    // between listing and copying.
    write_file(src_path_ / "was a link", "a file now");
    const std::string s2 = text(src_path_ / "was a link"), d2 = text(dst_path_ / "was a link");
    EXPECT_EQ(copy_keeping_times_at({src_.get(), "was a link", s2}, {dst_.get(), "was a link", d2}, guard_, false,
                                    false, nullptr, &link),
              CopyOutcome::copied);
    // The content arrives as a plain file, so what the opened handle reports wins over the older
    // status.
    EXPECT_EQ(read_file(dst_path_ / "was a link"), "a file now");
}

}  // namespace
}  // namespace salvadex
