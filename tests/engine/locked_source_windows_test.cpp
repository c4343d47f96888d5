// A source file another program holds open without sharing it (a mail program's store, a
// database): its look stays open to us, its content does not. An unchanged one is judged, and
// shared from the previous backup folder, by its look alone; a changed one fails as unreadable.
// The holder is a second process, as it is in use: this test program started again.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/copy_file_windows.h"
#include "engine/copy_folders_windows.h"
#include "engine/destination_abilities.h"
#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "settings/config_store.h"
#include "settings/path_text.h"
#include "support/file_tree.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex::test {
namespace {

constexpr wchar_t kHoldVariable[] = L"SALVADEX_TEST_HOLD_FILE";

// In the second process, before any test could start: holds the file the variable names open for
// reading and writing, sharing nothing, says "held" on standard output and keeps it until its
// standard input closes. Exit code 2: the file could not be opened.
[[maybe_unused]] const bool kIsHolder = [] {
    std::vector<wchar_t> file(32768);
    const DWORD n = ::GetEnvironmentVariableW(kHoldVariable, file.data(), DWORD(file.size()));
    if (n == 0 || n >= file.size()) return false;
    const HANDLE h = ::CreateFileW(file.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) ::ExitProcess(2);
    DWORD put = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held", 4, &put, nullptr);
    char c;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got > 0) {
    }
    ::ExitProcess(0);
}();

// Another process holding `file` open without sharing, from construction until destruction.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const fs::path& file) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE in_read = nullptr, out_write = nullptr;
        if (!::CreatePipe(&in_read, &in_write_, &inherit, 0) || !::CreatePipe(&out_read_, &out_write, &inherit, 0)) {
            why_ = "no pipe, error " + std::to_string(::GetLastError());
            return;
        }
        ::SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
        std::wstring self(32768, L'\0');
        self.resize(::GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
        std::wstring command = L"\"" + self + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_read;
        si.hStdOutput = out_write;
        si.hStdError = out_write;
        ::SetEnvironmentVariableW(kHoldVariable, file.c_str());
        const BOOL started = ::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                              nullptr, nullptr, &si, &process_);
        const DWORD start_error = ::GetLastError();
        ::SetEnvironmentVariableW(kHoldVariable, nullptr);
        ::CloseHandle(in_read);
        ::CloseHandle(out_write);
        if (!started) {
            process_ = PROCESS_INFORMATION{};
            why_ = "the holder did not start, error " + std::to_string(start_error);
            return;
        }
        // "held", or the end of its output when it could not open the file.
        std::string said;
        char buffer[8];
        DWORD got = 0;
        while (said.size() < 4 && ::ReadFile(out_read_, buffer, DWORD(4 - said.size()), &got, nullptr) && got > 0)
            said.append(buffer, got);
        if (said != "held") why_ = "the holder could not hold " + path_to_utf8(file) + " (said \"" + said + "\")";
    }
    ~HeldElsewhere() {
        if (in_write_) ::CloseHandle(in_write_);  // its standard input ends: it lets go and ends
        if (process_.hProcess) {
            ::WaitForSingleObject(process_.hProcess, 60'000);
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
        }
        if (out_read_) ::CloseHandle(out_read_);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

    // Empty once the other process holds the file; else why it does not.
    const std::string& why_not() const { return why_; }

private:
    HANDLE in_write_ = nullptr, out_read_ = nullptr;
    PROCESS_INFORMATION process_{};
    std::string why_;
};

// Odd times at 100 ns in the past: 2023-11-14.
constexpr ULONGLONG kModified = 133'443'936'011'234'567ULL;

void set_modified(const fs::path& p, ULONGLONG ticks) {
    UniqueHandle h(::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h) << "error " << ::GetLastError();
    const FILETIME m{DWORD(ticks), DWORD(ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(h.get(), nullptr, &m, &m)) << "error " << ::GetLastError();
}

void write_old(const fs::path& p, const std::string& content) {
    write_all(p, content);
    set_modified(p, kModified);
}

BY_HANDLE_FILE_INFORMATION identity(const fs::path& p) {
    BY_HANDLE_FILE_INFORMATION info{};
    UniqueHandle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(h) << path_to_utf8(p) << ": error " << ::GetLastError();
    if (h) {
        EXPECT_TRUE(::GetFileInformationByHandle(h.get(), &info));
    }
    return info;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

ULONGLONG modified_of(const fs::path& p) {
    const BY_HANDLE_FILE_INFORMATION info = identity(p);
    return ULONGLONG(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
}

// The file cannot be opened for reading, whatever sharing is offered: someone else holds it.
DWORD read_open_error(const fs::path& p) {
    UniqueHandle h(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    return h ? ERROR_SUCCESS : ::GetLastError();
}

std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = path_to_utf8(e.path().filename());
        if (n.rfind(".salvadex-", 0) == 0) out.push_back(n);
    }
    return out;
}

// Single copies of a held file into a new backup folder, with the previous folder beside it.
class HeldFileCopy : public ::testing::Test, protected CopyFolders {
protected:
    void SetUp() override {
        open_folders("salvadex-held-copy");
        open_previous_folder();
        ASSERT_TRUE(prev_);
    }
    void TearDown() override { remove_folders(); }

    CopyOutcome copy_held(const std::string& name, ShareKind share, bool skip_unchanged, bool dst_absent) {
        const std::string s = path_to_utf8(src_path_ / name), d = path_to_utf8(dst_path_ / name);
        CopyCache cache;
        cache.abilities = DestinationAbilities{false, 100, share};
        cache.previous = prev_.get();
        return copy_keeping_times_at({src_.get(), name.c_str(), s}, {dst_.get(), name.c_str(), d}, guard_,
                                     skip_unchanged, dst_absent, &cache);
    }

};

TEST_F(HeldFileCopy, AnUnchangedHeldFileIsJudgedAndSharedByItsLook) {
    write_old(src_path_ / "mail.pst", "the mailbox");
    write_old(prev_path_ / "mail.pst", "the mailbox");
    HeldElsewhere holder(src_path_ / "mail.pst");
    ASSERT_EQ(holder.why_not(), "");
    ASSERT_EQ(read_open_error(src_path_ / "mail.pst"), DWORD(ERROR_SHARING_VIOLATION));

    // Into the new folder: a second name for the previous copy.
    EXPECT_EQ(copy_held("mail.pst", ShareKind::hard_link, true, true), CopyOutcome::copied);
    const BY_HANDLE_FILE_INFORMATION linked = identity(dst_path_ / "mail.pst");
    EXPECT_TRUE(same_file(linked, identity(prev_path_ / "mail.pst"))) << "not linked";
    EXPECT_EQ(linked.nNumberOfLinks, 2u);
    EXPECT_EQ(read_all(dst_path_ / "mail.pst"), "the mailbox");

    // Over the equal copy it now holds: left as it is.
    EXPECT_EQ(copy_held("mail.pst", ShareKind::hard_link, true, false), CopyOutcome::unchanged);
    EXPECT_TRUE(same_file(identity(dst_path_ / "mail.pst"), linked));
    fs::remove(dst_path_ / "mail.pst");

    // Where no link can be made, the previous copy is copied: a file of its own, the source's time.
    EXPECT_EQ(copy_held("mail.pst", ShareKind::copy, true, true), CopyOutcome::copied);
    EXPECT_FALSE(same_file(identity(dst_path_ / "mail.pst"), identity(prev_path_ / "mail.pst")));
    EXPECT_EQ(read_all(dst_path_ / "mail.pst"), "the mailbox");
    EXPECT_EQ(modified_of(dst_path_ / "mail.pst"), kModified);
    EXPECT_TRUE(temporary_files(dst_path_).empty());
}

TEST_F(HeldFileCopy, AHeldFileWhosePreviousCopyDiffersFailsAsUnreadable) {
    struct Case {
        const char* what;
        std::string previous;        // the previous copy's content
        ULONGLONG previous_modified;
        DWORD previous_attributes;
    };
    const Case cases[] = {
        {"other size", "the mailbox, older", kModified, FILE_ATTRIBUTE_NORMAL},
        {"other time", "the mailbox", kModified - 10'000'000, FILE_ATTRIBUTE_NORMAL},
        {"other attributes", "the mailbox", kModified, FILE_ATTRIBUTE_READONLY},
    };
    write_old(src_path_ / "mail.pst", "the mailbox");
    HeldElsewhere holder(src_path_ / "mail.pst");
    ASSERT_EQ(holder.why_not(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_all(prev_path_ / "mail.pst", c.previous);
        set_modified(prev_path_ / "mail.pst", c.previous_modified);
        ASSERT_TRUE(::SetFileAttributesW((prev_path_ / "mail.pst").c_str(), c.previous_attributes));
        for (const ShareKind share : {ShareKind::hard_link, ShareKind::copy}) {
            try {
                copy_held("mail.pst", share, true, true);
                ADD_FAILURE() << "copied";
            } catch (const BackupError& e) {
                EXPECT_EQ(e.error_number(), ERROR_SHARING_VIOLATION) << e.what();
                EXPECT_EQ(e.side(), ErrorSide::source);
                EXPECT_NE(std::string(e.what()).find(path_to_utf8(src_path_ / "mail.pst")), std::string::npos)
                    << e.what();
            }
            EXPECT_FALSE(fs::exists(dst_path_ / "mail.pst"));
            EXPECT_TRUE(temporary_files(dst_path_).empty());
        }
        ASSERT_TRUE(::SetFileAttributesW((prev_path_ / "mail.pst").c_str(), FILE_ATTRIBUTE_NORMAL));
    }
}

// Whole passes through BackupEngine over a source with a held file.
class HeldFilePass : public ::testing::Test {
protected:
    HeldFilePass()
        : root_(make_temp_folder("salvadex-held-pass-")), source_(root_ / "source"), dest_(root_ / "dest"),
          config_(std::make_unique<ConfigStore>(root_ / "backup_config.json")) {
        fs::create_directories(source_);
        fs::create_directories(dest_);
        state_.backup_running = true;
    }
    ~HeldFilePass() override {
        make_removable(root_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    BackupEngine engine() {
        EngineContext ctx{*config_, state_, guard_, {}, {}, {}, {}};
        ctx.log = [this](const std::string& line) {
            std::lock_guard l(m_);
            logs_.push_back(line);
        };
        return BackupEngine(std::move(ctx));
    }

    std::string text(const fs::path& p) const { return path_to_utf8(p); }

    fs::path root_, source_, dest_;
    std::unique_ptr<ConfigStore> config_;
    RunState state_;
    FileGuard guard_;
    std::mutex m_;
    std::vector<std::string> logs_;
};

TEST_F(HeldFilePass, ANewFolderSharesAnUnchangedHeldFileAndSkipsNothing) {
    write_old(source_ / "mail.pst", "the mailbox");
    write_old(source_ / "notes.txt", "notes");
    const fs::path first = dest_ / "backup_20240101_100000", second = dest_ / "backup_20240101_110000";
    {
        BackupEngine e = engine();
        EXPECT_EQ(e.full_backup(text(source_), text(first)), 2);
    }
    HeldElsewhere holder(source_ / "mail.pst");
    ASSERT_EQ(holder.why_not(), "");
    ASSERT_EQ(read_open_error(source_ / "mail.pst"), DWORD(ERROR_SHARING_VIOLATION));

    BackupEngine e = engine();
    EXPECT_EQ(e.full_backup(text(source_), text(second), text(first)), 2);
    EXPECT_EQ(e.skipped_items().count, 0) << e.skipped_items().first;
    EXPECT_EQ(logs_, std::vector<std::string>{});
    const BY_HANDLE_FILE_INFORMATION shared = identity(second / "mail.pst");
    EXPECT_TRUE(same_file(shared, identity(first / "mail.pst"))) << "not shared";
    EXPECT_EQ(shared.nNumberOfLinks, 2u);
    EXPECT_EQ(read_all(second / "mail.pst"), "the mailbox");
    EXPECT_EQ(read_all(second / "notes.txt"), "notes");
}

TEST_F(HeldFilePass, AnIncrementalPassOverAnUnchangedHeldFileSkipsNothing) {
    write_old(source_ / "mail.pst", "the mailbox");
    write_old(source_ / "gone.txt", "to be deleted");
    const fs::path backup = dest_ / "backup_20240101_100000";
    {
        BackupEngine e = engine();
        EXPECT_EQ(e.full_backup(text(source_), text(backup)), 2);
    }
    const BY_HANDLE_FILE_INFORMATION copy_before = identity(backup / "mail.pst");
    state_.set_last_backup_time(system_now() - std::chrono::hours(1));
    // A deletion sends the pass through every file of the source, the held one included.
    fs::remove(source_ / "gone.txt");
    HeldElsewhere holder(source_ / "mail.pst");
    ASSERT_EQ(holder.why_not(), "");

    BackupEngine e = engine();
    EXPECT_EQ(e.realtime_backup(text(source_), text(backup)), 1);  // the deletion: the file is found unchanged
    EXPECT_EQ(e.skipped_items().count, 0) << e.skipped_items().first;
    EXPECT_EQ(e.skipped_items().kept, 0) << e.skipped_items().kept_first;
    EXPECT_EQ(logs_, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(backup / "gone.txt"));
    EXPECT_TRUE(same_file(identity(backup / "mail.pst"), copy_before)) << "written again";
    EXPECT_EQ(read_all(backup / "mail.pst"), "the mailbox");
}

}  // namespace
}  // namespace salvadex::test
