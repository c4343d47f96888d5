// Copying a link on Windows: its reparse data set on a new entry of its kind. Wine makes no
// reparse points, so these tests put in reparse calls of their own: any entry can be made a
// "link" by giving it reparse data, kept here by file identity. What they check is everything
// around the two system calls: which entry is made, the temporary name, the rename into place,
// the times, what replaces what, and failures.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "engine/backup_tree_windows.h"
#include "engine/copy_file.h"
#include "engine/copy_folders_windows.h"
#include "engine/reparse_data_windows.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

constexpr DWORD kSymlinkTag = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr DWORD kJunctionTag = 0xA0000003;    // IO_REPARSE_TAG_MOUNT_POINT
constexpr DWORD kDedupTag = 0x80000013;       // IO_REPARSE_TAG_DEDUP: no name surrogate
constexpr DWORD kCloudTag = 0x9000001A;       // IO_REPARSE_TAG_CLOUD_1: no name surrogate

ReparseData reparse_bytes(DWORD tag, const std::string& payload) {
    ReparseData out(8 + payload.size(), 0);
    std::memcpy(out.data(), &tag, sizeof tag);
    const USHORT length = USHORT(payload.size());
    std::memcpy(out.data() + 4, &length, sizeof length);
    std::memcpy(out.data() + 8, payload.data(), payload.size());
    return out;
}

// The fake file system filter: reparse data by (volume, file index).
using FileKey = std::pair<DWORD, ULONGLONG>;
std::map<FileKey, ReparseData> g_links;
DWORD g_write_error = ERROR_SUCCESS;

bool key_of(HANDLE h, FileKey& key) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return false;
    key = {info.dwVolumeSerialNumber, ULONGLONG(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return true;
}

DWORD fake_tag_of(HANDLE h, DWORD, DWORD& tag) {
    tag = 0;
    FileKey key;
    if (!key_of(h, key)) return ::GetLastError();
    if (const auto it = g_links.find(key); it != g_links.end()) std::memcpy(&tag, it->second.data(), sizeof tag);
    return ERROR_SUCCESS;
}

DWORD fake_read(HANDLE h, ReparseData& data) {
    FileKey key;
    if (!key_of(h, key)) return ::GetLastError();
    const auto it = g_links.find(key);
    if (it == g_links.end()) return ERROR_NOT_A_REPARSE_POINT;
    data = it->second;
    return ERROR_SUCCESS;
}

DWORD fake_write(HANDLE h, const ReparseData& data) {
    if (g_write_error != ERROR_SUCCESS) return g_write_error;
    FileKey key;
    if (!key_of(h, key)) return ::GetLastError();
    g_links[key] = data;
    return ERROR_SUCCESS;
}

constexpr ReparseCalls kFakeCalls{fake_tag_of, fake_read, fake_write};

std::string text(const fs::path& p) { return path_to_utf8(p); }

void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// Opens p as the entry it is (a folder too) for reading its attributes.
UniqueHandle open_entry(const fs::path& p, DWORD access = FILE_READ_ATTRIBUTES) {
    return UniqueHandle(::CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

constexpr ULONGLONG kModified = 133'443'936'011'234'567ULL;  // 2023-11-14, every digit below the second set

void set_modified(const fs::path& p, ULONGLONG ticks) {
    UniqueHandle h = open_entry(p, FILE_WRITE_ATTRIBUTES);
    ASSERT_TRUE(h) << "error " << ::GetLastError();
    const FILETIME m{DWORD(ticks), DWORD(ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(h.get(), nullptr, nullptr, &m)) << "error " << ::GetLastError();
}

ULONGLONG modified_of(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    EXPECT_TRUE(::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) << "error " << ::GetLastError();
    return ULONGLONG(d.ftLastWriteTime.dwHighDateTime) << 32 | d.ftLastWriteTime.dwLowDateTime;
}

enum class Kind { file, folder };

class CopyLinkWindows : public ::testing::TestWithParam<Kind>, protected test::CopyFolders {
protected:
    void SetUp() override {
        open_folders("salvadex-link");
        g_links.clear();
        g_write_error = ERROR_SUCCESS;
        use_reparse_calls(&kFakeCalls);
    }
    void TearDown() override {
        use_reparse_calls(nullptr);
        remove_folders();
    }

    // Makes name in the source a link of the kind asked for, with data; what it "leads to" holds
    // something the copy must not take.
    void make_link(const std::string& name, Kind kind, const ReparseData& data) {
        const fs::path p = src_path_ / name;
        if (kind == Kind::folder) {
            fs::create_directories(p);
            write_file(p / "inside.txt", "not the link's own");
        } else {
            write_file(p, "not the link's own");
        }
        set_modified(p, kModified);
        set_data(p, data);
    }
    static void set_data(const fs::path& p, const ReparseData& data) {
        UniqueHandle h = open_entry(p);
        FileKey key;
        ASSERT_TRUE(h && key_of(h.get(), key));
        g_links[key] = data;
    }
    // Removes name from the source and its data with it: a new entry may take the old one's
    // file index.
    void remove_source(const std::string& name) {
        UniqueHandle h = open_entry(src_path_ / name);
        FileKey key;
        if (h && key_of(h.get(), key)) g_links.erase(key);
        h.reset();
        fs::remove_all(src_path_ / name);
    }
    static ReparseData data_of(const fs::path& p) {
        UniqueHandle h = open_entry(p);
        ReparseData out;
        if (h) fake_read(h.get(), out);
        return out;
    }

    std::set<std::string> backup_names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dst_path_)) out.insert(text(e.path().filename()));
        return out;
    }

    // The copy at dst_path_/name is a link of kind with data, its time kept, nothing inside.
    void expect_link_copy(const std::string& name, Kind kind, const ReparseData& data) {
        const fs::path p = dst_path_ / name;
        EXPECT_EQ(fs::is_directory(p), kind == Kind::folder);
        if (kind == Kind::folder) EXPECT_TRUE(fs::is_empty(p));
        else EXPECT_EQ(fs::file_size(p), 0u);
        EXPECT_EQ(data_of(p), data);
        EXPECT_EQ(modified_of(p), kModified);
        EXPECT_EQ(backup_names(), std::set<std::string>{name});  // no temporary entry left
    }
};

TEST_P(CopyLinkWindows, IsCopiedAsALinkOfItsKindAndWhatItLeadsToIsNotRead) {
    const ReparseData data = reparse_bytes(GetParam() == Kind::folder ? kJunctionTag : kSymlinkTag, "\\??\\C:\\x");
    make_link("link", GetParam(), data);
    // A file is made with the archive attribute; a folder without it.
    const DWORD kind_bits = GetParam() == Kind::folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW((src_path_ / "link").c_str(), FILE_ATTRIBUTE_HIDDEN | kind_bits));
    ASSERT_EQ(::GetFileAttributesW((src_path_ / "link").c_str()), FILE_ATTRIBUTE_HIDDEN | kind_bits);
    EXPECT_EQ(copy("link"), CopyOutcome::copied);
    expect_link_copy("link", GetParam(), data);
    EXPECT_EQ(::GetFileAttributesW((dst_path_ / "link").c_str()), FILE_ATTRIBUTE_HIDDEN | kind_bits);
}

TEST_P(CopyLinkWindows, AnEqualCopyIsLeftAndAChangedLinkReplacesIt) {
    const ReparseData first = reparse_bytes(kSymlinkTag, "first"), second = reparse_bytes(kSymlinkTag, "second");
    make_link("link", GetParam(), first);
    ASSERT_EQ(copy("link"), CopyOutcome::copied);
    EXPECT_EQ(copy("link", true), CopyOutcome::unchanged);
    set_data(src_path_ / "link", second);  // same time, other data
    EXPECT_EQ(copy("link", true), CopyOutcome::copied);
    expect_link_copy("link", GetParam(), second);
}

TEST_P(CopyLinkWindows, ReplacesAnOldCopyOfTheOtherKind) {
    // The source had a file where it now has a link to a folder, or a link to a folder where it
    // now has a link to a file.
    const Kind other = GetParam() == Kind::folder ? Kind::file : Kind::folder;
    make_link("link", other, reparse_bytes(kSymlinkTag, "old"));
    ASSERT_EQ(copy("link"), CopyOutcome::copied);
    remove_source("link");
    const ReparseData data = reparse_bytes(kSymlinkTag, "new");
    make_link("link", GetParam(), data);
    EXPECT_EQ(copy("link", true), CopyOutcome::copied);
    expect_link_copy("link", GetParam(), data);
}

TEST_P(CopyLinkWindows, ARefusedLinkFailsNamingTheCopyAndLeavesTheOldOne) {
    // As Windows refuses a symbolic link to a user without the privilege.
    write_file(src_path_ / "link", "old");
    ASSERT_EQ(copy("link"), CopyOutcome::copied);
    remove_source("link");
    make_link("link", GetParam(), reparse_bytes(kSymlinkTag, "new"));
    g_write_error = ERROR_PRIVILEGE_NOT_HELD;
    try {
        copy("link");
        ADD_FAILURE() << "copied";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.error_number(), int(ERROR_PRIVILEGE_NOT_HELD));
        EXPECT_NE(std::string(e.what()).find(text(dst_path_ / "link")), std::string::npos) << e.what();
    }
    std::ifstream in(dst_path_ / "link", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_EQ(backup_names(), std::set<std::string>{"link"});
}

TEST_P(CopyLinkWindows, ARealFolderInTheWayIsLeftAndTheCopyFails) {
    fs::create_directories(dst_path_ / "link");
    write_file(dst_path_ / "link" / "kept.txt", "kept");
    make_link("link", GetParam(), reparse_bytes(kSymlinkTag, "x"));
    EXPECT_THROW(copy("link"), BackupError);
    EXPECT_TRUE(fs::exists(dst_path_ / "link" / "kept.txt"));
    EXPECT_EQ(backup_names(), std::set<std::string>{"link"});
}

TEST_P(CopyLinkWindows, AFileReplacesTheCopyOfALink) {
    make_link("link", GetParam(), reparse_bytes(kSymlinkTag, "x"));
    ASSERT_EQ(copy("link"), CopyOutcome::copied);
    remove_source("link");
    write_file(src_path_ / "link", "a file now");
    EXPECT_EQ(copy("link", true), CopyOutcome::copied);
    EXPECT_FALSE(fs::is_directory(dst_path_ / "link"));
    std::ifstream in(dst_path_ / "link", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a file now");
    EXPECT_EQ(backup_names(), std::set<std::string>{"link"});
}

TEST_P(CopyLinkWindows, AFilterPlaceholderIsPassedOverUnread) {
    for (const DWORD tag : {kDedupTag, kCloudTag}) {
        make_link("held", GetParam(), reparse_bytes(tag, "filter's own"));
        EXPECT_EQ(copy("held"), CopyOutcome::special_skipped) << std::hex << tag;
        EXPECT_TRUE(backup_names().empty());
        remove_source("held");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CopyLinkWindows, ::testing::Values(Kind::file, Kind::folder),
                         [](const auto& info) { return info.param == Kind::folder ? "Folder" : "File"; });

TEST(ReparseTags, OnlyNameSurrogatesAreLinks) {
    const struct {
        DWORD tag;
        bool link;
    } cases[] = {
        {kSymlinkTag, true},   {kJunctionTag, true}, {0xA000001D, true},  // WSL's symbolic link
        {0xA0000027, true},                                               // container link (WCI)
        {kDedupTag, false},    {kCloudTag, false},   {0x8000001B, false},  // app execution alias
        {0x80000017, false},                                              // WOF compressed file
        {0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_link_tag(c.tag), c.link) << std::hex << c.tag;
}

}  // namespace
}  // namespace salvadex
