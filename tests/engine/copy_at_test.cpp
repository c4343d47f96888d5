// Copying through open folders, the guard that keeps two writers of one backup file apart, and
// the content reads behind rename detection: what both platforms do alike.
#include "engine/copy_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_guard.h"
#include "engine/folder_entry.h"
#include "engine/pass_support.h"
#include "engine/rename_key.h"
#include "engine/scan_test_platform.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex::test {
namespace {

// 2023-11-14 22:13:21.1234567, a time every file system here keeps to 100 ns.
constexpr int64_t kModified = 1'700'000'001'123'456'700LL;

// Fixture with real folders below one temporary base. Names are copied relative to the two folders
// held open in src_ and dst_, and one guard_ serves a whole test, because two writers can meet on
// a lock only if they ask the same guard.
class CopyAtTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = make_temp_folder("salvadex-copyat");
        fs::create_directory(base_ / "source");
        fs::create_directory(base_ / "backup");
        fs::create_directory(base_ / "other");
        src_ = open_source_root(text("source"));
        dst_ = open_source_root(text("backup"));
    }
    void TearDown() override {
        // The handles are let go before the tree is deleted, since an open handle can keep a
        // folder in place on Windows. Deleting with an error code keeps a failed cleanup from
        // throwing.
        src_.reset();
        dst_.reset();
        make_removable(base_);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    std::string text(const std::string& rel) const {
        // make_preferred gives the path the platform's own separators, so "source/f.txt" ends in
        // "source\f.txt" on Windows and can be compared with the path in an error message.
        return path_to_utf8((base_ / path_from_utf8(rel)).make_preferred());
    }
    void write(const std::string& rel, const std::string& content) const {
        // The stream is a temporary that closes at the end of the statement, so the content is
        // written out before a test sets a time or starts a copy. An existing file is truncated.
        std::ofstream(path_from_utf8(text(rel)), std::ios::binary) << content;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path_from_utf8(text(rel)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(base_ / "backup")) {
            const std::string n = path_to_utf8(e.path().filename());
            // Searching backwards from position 0 can match only at the start of the name, which
            // makes this a prefix test.
            if (n.rfind(".salvadex-", 0) == 0) out.push_back(n);
        }
        return out;
    }

    // Runs one copy by name between the open folders. With kNoFolder the target is dst_; another
    // handle may be passed to reach the backup folder a second way, while the full path given for
    // the target stays the one below "backup".
    CopyOutcome copy(const std::string& name, bool skip_unchanged, FolderRef into = kNoFolder,
                     bool keep_existing = false) {
        const std::string s = text("source/" + name), d = text("backup/" + name);
        CopyCache cache;
        cache.keep_existing = keep_existing;
        return copy_keeping_times_at({src_.get(), name.c_str(), s}, {into == kNoFolder ? dst_.get() : into,
                                     name.c_str(), d}, guard_, skip_unchanged, false, &cache);
    }

    fs::path base_;
    UniqueFolder src_, dst_;
    FileGuard guard_;
};

TEST_F(CopyAtTest, KeepsContentAndModificationTimeAndLeavesNoTemporaryFile) {
    std::string content(700 * 1024 + 13, '\0');  // more than one read, every byte value
    // The factor 7 is odd, so the low byte runs through all 256 values. The term i / 251 shifts
    // the pattern, which would otherwise repeat every 256 bytes and hide swapped blocks: byte 0 is
    // 0, but byte 256 is 1792 + 1, which is 1 as a char.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 251);
    write("source/data.bin", content);
    set_mtime_ns(text("source/data.bin"), kModified);
    write("backup/data.bin", "an older copy");

    EXPECT_EQ(copy("data.bin", false), CopyOutcome::copied);
    EXPECT_EQ(read("backup/data.bin"), content);
    EXPECT_EQ(fs::last_write_time(base_ / "backup" / "data.bin"), fs::last_write_time(base_ / "source" / "data.bin"));
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(CopyAtTest, SkipUnchangedLeavesOnlyAnEqualCopy) {
    struct Case {
        const char* what;
        // "SOURCE" and "source" both have 6 bytes, so size cannot tell them apart, and the letter
        // case found afterwards shows whether the copy was really made.
        std::string copy_content;  // same size as the source's or not; other bytes either way
        int64_t copy_modified;
        bool skip_unchanged;
        CopyOutcome outcome;
    };
    const Case cases[] = {
        {"same size and time", "SOURCE", kModified, true, CopyOutcome::unchanged},
        {"other time", "SOURCE", kModified + 1'000'000'000LL, true, CopyOutcome::copied},
        {"other size", "SOURCE!", kModified, true, CopyOutcome::copied},
        {"equal, but not asked to skip", "SOURCE", kModified, false, CopyOutcome::copied},
    };
    write("source/f.txt", "source");
    set_mtime_ns(text("source/f.txt"), kModified);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("backup/f.txt", c.copy_content);
        // The time is set after the write, which would otherwise replace it with the current time.
        set_mtime_ns(text("backup/f.txt"), c.copy_modified);
        EXPECT_EQ(copy("f.txt", c.skip_unchanged), c.outcome);
        EXPECT_EQ(read("backup/f.txt"), c.outcome == CopyOutcome::unchanged ? c.copy_content : "source");
    }
}

TEST_F(CopyAtTest, KeepingWhatStandsThereFailsAsAlreadyThereAndLeavesItAsItIs) {
    write("source/f.txt", "source");
    EXPECT_EQ(copy("f.txt", false, kNoFolder, true), CopyOutcome::copied);  // nothing there yet
    EXPECT_EQ(read("backup/f.txt"), "source");

    write("source/g.txt", "source");
    write("backup/g.txt", "the user's own");
    // A folder under the wanted name must block the copy just as a file does.
    fs::create_directory(base_ / "backup" / "h.txt");
    write("source/h.txt", "source");
    for (const char* name : {"g.txt", "h.txt"}) {
        SCOPED_TRACE(name);
        try {
            // The last argument sets keep_existing, so a taken name has to end in an exception;
            // reaching the next statement is the failure.
            copy(name, false, kNoFolder, true);
            ADD_FAILURE() << "copied";
        } catch (const BackupError& e) {
            EXPECT_EQ(e.error_number(), already_exists_error()) << e.what();
            EXPECT_EQ(e.side(), ErrorSide::backup);
        }
    }
    EXPECT_EQ(read("backup/g.txt"), "the user's own");
    EXPECT_TRUE(fs::is_directory(base_ / "backup" / "h.txt"));
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(CopyAtTest, AVanishedSourceFailsNamingItAndLeavesTheOldCopy) {
    write("backup/gone.txt", "old copy");
    try {
        copy("gone.txt", false);
        ADD_FAILURE() << "copied";
    } catch (const BackupError& e) {
        EXPECT_NE(e.error_number(), 0);
        const std::string what = e.what();
        // The expected form is the system's message, then a colon and the source path in quotes.
        EXPECT_NE(what.find(": '" + text("source/gone.txt") + "'"), std::string::npos) << what;
        // A missing match would give npos, which is also greater than 0, so this check means
        // something only together with the one before it.
        EXPECT_GT(what.find(": '"), 0u) << what;  // the system's message comes first
    }
    EXPECT_EQ(read("backup/gone.txt"), "old copy");
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(CopyAtTest, AFolderIsNotCopied) {
    fs::create_directory(base_ / "source" / "sub");
    EXPECT_EQ(copy("sub", false), CopyOutcome::special_skipped);
    EXPECT_FALSE(fs::exists(base_ / "backup" / "sub"));
}

TEST_F(CopyAtTest, AFailedLookHandedInFailsNamingTheSource) {
    write("source/f.txt", "content");
    const std::string s = text("source/f.txt"), d = text("backup/f.txt");
    const int err = missing_error();
    try {
        // The source exists and is readable, so the error number handed in as the last argument is
        // the sole reason to fail. It must come back unchanged in the exception.
        copy_keeping_times_at({src_.get(), "f.txt", s}, {dst_.get(), "f.txt", d}, guard_, false, false, nullptr,
                              nullptr, err);
        ADD_FAILURE() << "copied";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.error_number(), err);
        EXPECT_NE(std::string(e.what()).find(s), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(base_ / "backup" / "f.txt"));
}

// The backup folder opened through a second spelling of its path, as a mirror operation may
// reach it while a pass holds its own handle.
TEST_F(CopyAtTest, TwoSpellingsOfOneFolderMeetOnOneLockAndTheCopyWaitsForIt) {
    std::string alias = text("other");
    // Builds "other/../backup" with the platform's separator: different text, same folder.
    alias.append(1, kPathSeparator).append("..").append(1, kPathSeparator).append("backup");
    const UniqueFolder again = open_source_root(alias);
    ASSERT_TRUE(again);
    // Two distinct handles are needed here, otherwise a lock keyed on the handle's value would
    // pass as well.
    ASSERT_NE(again.get(), dst_.get());
    // Just the mutex address is kept. Were the first lock still held, asking for the same mutex
    // again on this thread would block.
    const std::mutex* first = guard_.lock_entry(dst_.get(), "f.txt").mutex();  // each lock let go at once
    const std::mutex* second = guard_.lock_entry(again.get(), "f.txt").mutex();
    EXPECT_EQ(first, second);

    write("source/f.txt", "new");
    write("backup/f.txt", "old");
    std::atomic<bool> done{false};
    // Declared outside the block so that it can be joined after the lock is released; joining
    // while the lock is held would wait for ever.
    std::thread writer;
    {
        const auto held = guard_.lock_entry(dst_.get(), "f.txt");
        writer = std::thread([&] {
            copy("f.txt", false, again.get());
            done = true;
        });
        // Gives the writer time to reach the lock. A slow start can only hide a missing wait, not
        // make a correct copy fail the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_FALSE(done);
        EXPECT_EQ(read("backup/f.txt"), "old");
    }
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(read("backup/f.txt"), "new");
}

TEST_F(CopyAtTest, HeadHashesAndWholeContentTellFilesApart) {
    const std::string head(1024, 'h');
    write("source/a", head + "tail one");
    write("source/same", head + "tail one");
    // Both tails have 8 bytes, so a and b are 1032 bytes each and neither size nor head tells them
    // apart.
    write("source/b", head + "tail two");   // differs only past the first KiB
    std::string within = head;
    within[0] = 'H';
    write("source/c", within.append("tail one"));  // differs within it
    fs::create_directory(base_ / "source" / "dir");
    const FolderRef dir = src_.get();

    // The counter is compared with its value before the call, so reads counted earlier do not
    // matter.
    const long reads = rename_content_reads();
    const auto a = hash_head(dir, "a", EntryType::regular);
    ASSERT_TRUE(a);
    EXPECT_EQ(rename_content_reads(), reads + 1);
    EXPECT_EQ(hash_head(dir, "same", EntryType::regular), a);
    // An equal head hash is a hint and no proof: b hashes like a, and same_content has to settle
    // it below.
    EXPECT_EQ(hash_head(dir, "b", EntryType::regular), a);
    EXPECT_NE(hash_head(dir, "c", EntryType::regular), a);
    EXPECT_FALSE(hash_head(dir, "missing", EntryType::regular));
    EXPECT_FALSE(hash_head(dir, "dir", EntryType::regular));  // a folder is never read as content
    EXPECT_FALSE(hash_head(dir, "dir", EntryType::folder));

    EXPECT_TRUE(same_content(dir, "a", dir, "same", EntryType::regular));
    EXPECT_FALSE(same_content(dir, "a", dir, "b", EntryType::regular));
    EXPECT_FALSE(same_content(dir, "a", dir, "c", EntryType::regular));
    EXPECT_FALSE(same_content(dir, "a", dir, "missing", EntryType::regular));
}

TEST_F(CopyAtTest, WholeContentComparesFilesLargerThanOneRead) {
    std::string big(600 * 1024, 'x');
    write("source/one", big);
    write("backup/one", big);
    // Changes the last of 614400 bytes, so the sizes agree and a comparison that stops after its
    // first read would call the files equal.
    big[big.size() - 1] = 'y';
    write("backup/two", big);
    EXPECT_TRUE(same_content(src_.get(), "one", dst_.get(), "one", EntryType::regular));
    EXPECT_FALSE(same_content(src_.get(), "one", dst_.get(), "two", EntryType::regular));
}

}  // namespace
}  // namespace salvadex::test
