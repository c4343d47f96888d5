// The configuration file on Windows: what is read, replacing a file another program holds open,
// and folder names outside the ANSI code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "settings/config_store.h"
#include "settings/file_read.h"
#include "settings/path_text.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::LogLines;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

constexpr std::uintmax_t kLimit = 1024;

std::vector<fs::path> entries_of(const fs::path& folder) {
    return {fs::directory_iterator(folder), fs::directory_iterator()};
}

// Only a disk file that is no folder is read. A pipe would block the read for ever (its server
// never writes), so the read runs with a time limit.
TEST(FileReadWindows, OnlyRegularDiskFilesAreRead) {
    TempFolder dir;
    write_bytes(dir / "plain.json", "{}");
    EXPECT_EQ(read_regular_file(dir / "plain.json", kLimit), std::optional<std::string>("{}"));
    write_bytes(dir / "big.json", std::string(kLimit + 1, ' '));
    EXPECT_FALSE(read_regular_file(dir / "big.json", kLimit)) << "over the limit";
    fs::create_directories(dir / "folder.json");
    EXPECT_FALSE(read_regular_file(dir / "folder.json", kLimit)) << "a folder";
    EXPECT_FALSE(read_regular_file(dir / "missing.json", kLimit)) << "nothing";
    EXPECT_FALSE(read_regular_file(L"\\\\.\\NUL", kLimit)) << "the null device";

    const std::wstring pipe_name = L"\\\\.\\pipe\\salvadex-test-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                           4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    auto read = std::async(std::launch::async, [&] { return read_regular_file(fs::path(pipe_name), kLimit); });
    const bool finished = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
        CloseHandle(server);  // ends the blocked read, so the test can end
        read.wait();
        FAIL() << "reading a pipe blocked";
    }
    EXPECT_FALSE(read.get()) << "a pipe";
    CloseHandle(server);
}

// Another program holding the file open without FILE_SHARE_DELETE keeps the replace out: the
// save fails with its cause after a short wait and leaves the old file and no temporary file.
// Once the file is closed, the next save works.
TEST(FileWriteWindows, FileHeldOpenByAnotherProgram) {
    TempFolder dir;
    const fs::path file = dir / "backup_config.json";
    ConfigStore store(file);
    LogLines log;
    log.attach(store);
    store.load_config();
    const std::string before = read_bytes(file);

    const HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    store.set("backup_limit", 10);
    EXPECT_FALSE(store.save_config());
    CloseHandle(holder);
    const std::vector<std::string> lines = log.taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Errore nel salvare la configurazione " + file.string() + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_EQ(entries_of(dir.path()).size(), 1u) << "a temporary file was left behind";

    EXPECT_TRUE(store.save_config());
    EXPECT_EQ(Json::parse(read_bytes(file))["backup_limit"], Json(10));
}

// A holder that lets go within the wait does not make the save fail.
TEST(FileWriteWindows, FileClosedSoonAfterIsReplaced) {
    TempFolder dir;
    const fs::path file = dir / "backup_config.json";
    ConfigStore store(file);
    store.load_config();
    const HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CloseHandle(holder);
    });
    store.set("backup_limit", 7);
    EXPECT_TRUE(store.save_config());
    release.join();
    EXPECT_EQ(Json::parse(read_bytes(file))["backup_limit"], Json(7));
}

// A read-only configuration file is the user's choice: the save fails and the file stays.
TEST(FileWriteWindows, ReadOnlyFileIsNotReplaced) {
    TempFolder dir;
    const fs::path file = dir / "backup_config.json";
    ConfigStore store(file);
    store.load_config();
    const std::string before = read_bytes(file);
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    store.set("backup_limit", 10);
    EXPECT_FALSE(store.save_config());
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_EQ(entries_of(dir.path()).size(), 1u) << "a temporary file was left behind";
}

// A file too large to be a configuration is moved aside whole, replacing an older .corrupt file,
// and the defaults take its place.
TEST(ConfigLoadWindows, OversizedFileIsMovedAsideOverAnOlderOne) {
    TempFolder dir;
    const fs::path file = dir / "backup_config.json";
    const fs::path corrupt = dir / "backup_config.json.corrupt";
    const std::string big(16 * 1024 * 1024 + 1, ' ');
    write_bytes(file, big);
    write_bytes(corrupt, "an older corrupt file");
    ConfigStore store(file);
    store.load_config();
    EXPECT_EQ(store.snapshot(), default_record());
    EXPECT_EQ(read_bytes(file), to_write_form(default_record()));
    EXPECT_EQ(fs::file_size(corrupt), big.size());
}

// %APPDATA% holding letters outside the ANSI code page: the settings folder is made under it, and
// the path reads back as the same UTF-8 text.
TEST(ConfigPathWindows, AppDataOutsideTheAnsiCodePage) {
    TempFolder dir;
    const fs::path appdata = dir.path() / path_from_utf8("Societ\xc3\xa0 \xce\xa9\xe2\x82\xac");
    fs::create_directories(appdata);
    std::vector<wchar_t> old(32768);
    const DWORD old_size = GetEnvironmentVariableW(L"APPDATA", old.data(), static_cast<DWORD>(old.size()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", appdata.c_str()));
    const fs::path config = get_config_path(fs::path());
    SetEnvironmentVariableW(L"APPDATA", old_size ? old.data() : nullptr);

    EXPECT_EQ(config, appdata / "Salvadex" / "backup_config.json");
    EXPECT_TRUE(fs::is_directory(appdata / "Salvadex"));
    EXPECT_EQ(path_from_utf8(path_to_utf8(config)), config);
    EXPECT_NE(path_to_utf8(config).find("Societ\xc3\xa0 \xce\xa9\xe2\x82\xac"), std::string::npos);
}

TEST(PathTextWindows, InvalidUtf8IsRefused) {
    EXPECT_THROW(path_from_utf8("caf\xe9"), std::system_error);
    EXPECT_EQ(path_from_utf8(""), fs::path());
}

}  // namespace
}  // namespace salvadex
