// The Run value in the registry: what counts as naming the executable, how it is written and
// deleted, and that a missing Run key is never created. Every test works below a key of its own
// (HKCU\Software\SalvadexTest\<random>\Run), removed afterwards; the real Run key is never touched.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "desktop/autostart.h"

namespace salvadex {
namespace {

// Drives the reading, writing and deleting of the autostart value and checks the outcome through
// direct Win32 registry calls, so the code under test is not its own witness. The RunKeyTest
// fixture gives each test a fresh key; sz, expand_sz and dword build raw values, put stores them
// and get fetches them back. The functions under test take UTF-8 text and the registry calls take
// UTF-16, which is why names and paths exist in both forms, joined by widen. Tests that loop over
// a table share one key, so each row first clears what the row before it left.
const std::string kName = "Salvadex";
// The same name as kName for the Win32 calls; the two must stay equal, or put and get would work
// on another value than the functions under test.
const std::wstring kNameW = L"Salvadex";
// Kept to ASCII, because the reg.exe test compares it with console output.
const std::string kExe = "C:\\Programmi\\Salvadex\\salvadex.exe";

std::wstring widen(const std::string& text) {
    // MultiByteToWideChar fails on a length of zero, so empty text is answered here. For other
    // text the first call measures and the second fills; as the length is passed explicitly, n
    // counts no terminator.
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// A value as the registry holds it: its type and its bytes.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// Builds the bytes of a REG_SZ value, with the terminator unless told otherwise. L"abc" gives 8
// bytes with it and 6 without, since wchar_t has two bytes on Windows. Copying one character past
// the text is within bounds, because c_str() ends in a null.
RawValue sz(const std::wstring& text, bool with_terminator = true) {
    RawValue v{REG_SZ, {}};
    const size_t chars = text.size() + (with_terminator ? 1 : 0);
    v.bytes.resize(chars * sizeof(wchar_t));
    std::memcpy(v.bytes.data(), text.c_str(), v.bytes.size());
    return v;
}

// The bytes are the same as for REG_SZ and the type alone differs, so a reader can tell the two
// apart by the type alone.
RawValue expand_sz(const std::wstring& text) {
    RawValue v = sz(text);
    v.type = REG_EXPAND_SZ;
    return v;
}

RawValue dword(DWORD number) {
    RawValue v{REG_DWORD, std::vector<BYTE>(sizeof number)};
    std::memcpy(v.bytes.data(), &number, sizeof number);
    return v;
}

// A test Run key under HKCU\Software\SalvadexTest\<random>; the whole random key goes at the end,
// and SalvadexTest with it when no other test program left anything there.
class RunKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        // The process id is mixed into the seed so that test programs running at the same time are
        // unlikely to share a key.
        std::mt19937_64 random(seed() ^ GetCurrentProcessId());
        const std::string parent = "Software\\SalvadexTest\\" + std::to_string(random() % 1'000'000'000'000ULL);
        parent_ = widen(parent);
        // key_path_text_ goes to the functions under test and key_path_ to the Win32 calls; both
        // must name the same key.
        key_path_text_ = parent + "\\Run";
        key_path_ = widen(key_path_text_);
        // RegCreateKeyExW makes the missing keys above as well, so this one call creates the whole
        // path. A failure here keeps the test body from running.
        ASSERT_EQ(create_key(key_path_), ERROR_SUCCESS);
    }

    void TearDown() override {
        // The tree goes first, because RegDeleteKeyW refuses a key that still has subkeys. Results
        // are ignored: a test may have removed Run already.
        RegDeleteTreeW(HKEY_CURRENT_USER, parent_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, parent_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\SalvadexTest");  // fails while not empty
    }

    // Succeeds too when the key already exists and then leaves its values alone, so a table row
    // can call it to restore a removed key. The handle is closed at once, as later calls go by
    // path.
    static LSTATUS create_key(const std::wstring& path) {
        HKEY key = nullptr;
        const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                               nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) RegCloseKey(key);
        return status;
    }

    // Any failure to open the key reads as absent, not just a missing key.
    bool key_exists(const std::wstring& path) const {
        HKEY key = nullptr;
        const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
        if (status == ERROR_SUCCESS) RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }

    // ASSERT_EQ returns from this helper alone; the calling test is marked failed but goes on.
    void remove_run_key() const { ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, key_path_.c_str()), ERROR_SUCCESS); }

    // Stores type and bytes as given, which lets a test set up a number or a text without its
    // terminator.
    void put(const std::wstring& name, const RawValue& value) const {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_path_.c_str(), name.c_str(), value.type, value.bytes.data(),
                                  static_cast<DWORD>(value.bytes.size())),
                  ERROR_SUCCESS);
    }

    // Asks for the size first, then for the data. RRF_NOEXPAND keeps variables such as
    // %ProgramFiles% unexpanded. RegGetValueW adds a terminator to a text stored without one, so
    // the bytes can be longer than those stored. A missing value, a missing key or another failure
    // gives nullopt.
    std::optional<RawValue> get(const std::wstring& name) const {
        DWORD type = 0;
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key_path_.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                         nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        RawValue v{type, std::vector<BYTE>(size)};
        if (RegGetValueW(HKEY_CURRENT_USER, key_path_.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                         v.bytes.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // The first call may report more room than the data needs; without this cut, spare zero
        // bytes would spoil the comparisons of bytes.
        v.bytes.resize(size);
        return v;
    }

    // What the start-up check concludes: a non-empty text that names the executable.
    bool names_exe(const AutostartValue& value, const std::string& exe) const {
        return value.kind == AutostartValue::Kind::text && !value.text.empty() &&
               autostart_command_names(value.text, exe);
    }

    std::wstring parent_;
    std::wstring key_path_;
    std::string key_path_text_;
};

struct ReadCase {
    const char* what;
    std::optional<RawValue> stored;  // none: no value
    AutostartValue::Kind kind;
    std::string text;  // read back when kind is text
    // What names_exe must answer for kExe. It is separate from kind: a value can be read as text
    // and still not name the executable.
    bool valid;
};

TEST_F(RunKeyTest, ReadingAndJudgingTheValue) {
    const std::wstring exe = widen(kExe);
    // An unquoted path and doubled quotes still count as naming the executable, while an argument
    // or another letter case does not. kExe has 34 characters, so its quoted form takes 74 bytes
    // with the terminator and 72 without; both must read back as the same text.
    const ReadCase cases[] = {
        {"value missing", std::nullopt, AutostartValue::Kind::missing, "", false},
        {"quoted path", sz(L"\"" + exe + L"\""), AutostartValue::Kind::text, "\"" + kExe + "\"", true},
        {"unquoted path", sz(exe), AutostartValue::Kind::text, kExe, true},
        {"quotes doubled at both ends", sz(L"\"\"" + exe + L"\"\""), AutostartValue::Kind::text,
         "\"\"" + kExe + "\"\"", true},
        {"stored without its terminator", sz(L"\"" + exe + L"\"", false), AutostartValue::Kind::text,
         "\"" + kExe + "\"", true},
        {"path and an argument", sz(L"\"" + exe + L"\" --minimized"), AutostartValue::Kind::text,
         "\"" + kExe + "\" --minimized", false},
        {"path in other letter case", sz(L"\"C:\\PROGRAMMI\\Salvadex\\Salvadex.exe\""), AutostartValue::Kind::text,
         "\"C:\\PROGRAMMI\\Salvadex\\Salvadex.exe\"", false},
        {"another path", sz(L"\"D:\\Vecchio\\salvadex.exe\""), AutostartValue::Kind::text,
         "\"D:\\Vecchio\\salvadex.exe\"", false},
        {"empty text", sz(L""), AutostartValue::Kind::text, "", false},
        {"only quotes", sz(L"\"\""), AutostartValue::Kind::text, "\"\"", false},
        {"a number", dword(1), AutostartValue::Kind::other, "", false},
        {"an expandable text of the same path", expand_sz(L"\"" + exe + L"\""), AutostartValue::Kind::other, "",
         false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the value of the row before, or "value missing" and its like would see old data.
        // The result is ignored, as there may be nothing to delete.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key_path_.c_str(), kNameW.c_str());
        if (c.stored) put(kNameW, *c.stored);
        const AutostartValue value = read_autostart_value(key_path_text_, kName);
        EXPECT_EQ(value.kind, c.kind);
        if (c.kind == AutostartValue::Kind::text) {
            EXPECT_EQ(value.text, c.text);
        }
        EXPECT_EQ(names_exe(value, kExe), c.valid);
    }
}

TEST_F(RunKeyTest, NonAsciiPathsSurviveTheRoundTrip) {
    const std::string exe = "C:\\Utenti\\Zoë\\Programmi è più\\salvadex.exe";
    write_autostart_value(key_path_text_, kName, autostart_command_for(exe));
    const std::optional<RawValue> raw = get(kNameW);
    ASSERT_TRUE(raw.has_value());
    // The letters ë, è and ù take two bytes each in UTF-8 but a single two-byte unit in UTF-16, so
    // the size tells the encodings apart.
    EXPECT_EQ(raw->bytes.size(), sz(L"\"" + widen(exe) + L"\"").bytes.size()) << "stored as UTF-16";
    const AutostartValue value = read_autostart_value(key_path_text_, kName);
    EXPECT_EQ(value.text, "\"" + exe + "\"");
    EXPECT_TRUE(names_exe(value, exe));
}

// A missing key is an error, whereas a missing value below an existing key is read as
// Kind::missing.
TEST_F(RunKeyTest, ReadingWhenTheRunKeyIsMissingFails) {
    remove_run_key();
    EXPECT_THROW(read_autostart_value(key_path_text_, kName), AutostartError);
}

TEST_F(RunKeyTest, WritingCreatesOrReplacesWithTheQuotedPathAlone) {
    const struct {
        const char* what;
        std::optional<RawValue> before;
    } cases[] = {
        {"no value", std::nullopt},
        {"another path", sz(L"\"D:\\Vecchio\\salvadex.exe\" --hidden")},
        {"a number", dword(7)},
        {"an expandable text", expand_sz(L"%ProgramFiles%\\salvadex.exe")},
    };
    const std::string command = autostart_command_for(kExe);
    // The checks below build on this exact form, so the test stops here if the command differs.
    ASSERT_EQ(command, "\"" + kExe + "\"");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key_path_.c_str(), kNameW.c_str());
        if (c.before) put(kNameW, *c.before);
        // A neighbour in the same key, to show that writing touches the named value alone.
        put(L"Other", sz(L"other.exe"));
        write_autostart_value(key_path_text_, kName, command);
        const std::optional<RawValue> raw = get(kNameW);
        ASSERT_TRUE(raw.has_value());
        // Rows that start as a number or an expandable text need the type replaced along with the
        // data.
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
        // The text with its terminator, nothing before or after it.
        EXPECT_EQ(raw->bytes, sz(L"\"" + widen(kExe) + L"\"").bytes);
        EXPECT_TRUE(names_exe(read_autostart_value(key_path_text_, kName), kExe));
        const std::optional<RawValue> other = get(L"Other");
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->bytes, sz(L"other.exe").bytes) << "the other value is left alone";
    }
}

TEST_F(RunKeyTest, WritingWhenTheRunKeyIsMissingFailsAndCreatesNothing) {
    remove_run_key();
    EXPECT_THROW(write_autostart_value(key_path_text_, kName, autostart_command_for(kExe)), AutostartError);
    // Checked after the throw, because opening the key with a call that creates it would leave an
    // empty Run key behind even if the write then failed.
    EXPECT_FALSE(key_exists(key_path_));
}

TEST_F(RunKeyTest, DeletingTakesOnlyTheValueAndSaysWhetherOneWasThere) {
    // Having nothing to delete is an answer of false, not an error, even without the Run key,
    // where reading and writing throw.
    const struct {
        const char* what;
        std::optional<RawValue> before;
        bool run_key_missing;
        bool deleted;
    } cases[] = {
        {"a text value", sz(L"\"" + widen(kExe) + L"\""), false, true},
        {"a number", dword(1), false, true},
        {"no value", std::nullopt, false, false},
        {"no Run key", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before may have removed the Run key; if it is still there, this changes nothing.
        ASSERT_EQ(create_key(key_path_), ERROR_SUCCESS);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key_path_.c_str(), kNameW.c_str());
        put(L"Other", sz(L"other.exe"));
        if (c.before) put(kNameW, *c.before);
        // Comes last, since the key is needed while the values are stored. The neighbour goes with
        // it, so that row checks the key instead of the neighbour.
        if (c.run_key_missing) remove_run_key();
        // Starts as the opposite of the expected answer, so a result that was not assigned cannot
        // pass.
        bool deleted = !c.deleted;
        ASSERT_NO_THROW(deleted = delete_autostart_value(key_path_text_, kName));
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_FALSE(get(kNameW).has_value());
        if (c.run_key_missing) {
            EXPECT_FALSE(key_exists(key_path_)) << "deleting made the Run key";
        } else {
            EXPECT_TRUE(get(L"Other").has_value()) << "another value went too";
        }
    }
}

// reg.exe, as a user or a support script would look, reads the value as written. Its output is
// in the console's code page: an ASCII path keeps that out of the comparison.
TEST_F(RunKeyTest, RegQueryReadsWhatWasWritten) {
    write_autostart_value(key_path_text_, kName, autostart_command_for(kExe));

    // TRUE makes both pipe ends inheritable, which reg.exe needs in order to write into the pipe.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    // The read end stays with this process; the child needs the write end alone.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // A modifiable string, because CreateProcessW may write into the command line it is given.
    std::wstring command = L"reg.exe query \"HKCU\\" + key_path_ + L"\" /v " + kNameW;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
    // Saved at once, before CloseHandle can change the last error.
    const DWORD start_error = GetLastError();
    // This process must give up its own write end before reading, or ReadFile would wait for ever:
    // a pipe ends when its last write handle is closed.
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        GTEST_SKIP() << "reg.exe could not be started here (error " << start_error << ")";
    }
    // The output is read to its end before waiting for the process. The other way round, a child
    // blocked on a full pipe would not finish.
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, 60'000);
    // Starts as a failure. A process still running after the 60 seconds reports STILL_ACTIVE
    // instead of 0, so the check of the exit code fails then too.
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    EXPECT_EQ(exit_code, 0u) << output;
    // The value's line: its name, its type and its data, separated by blanks.
    std::string line;
    size_t at = 0;
    while (at < output.size()) {
        // Splits at either character, so CR LF yields an empty candidate between the two, which
        // the search for a non-blank then skips.
        size_t end = output.find_first_of("\r\n", at);
        if (end == std::string::npos) end = output.size();
        const std::string candidate = output.substr(at, end - at);
        const size_t first = candidate.find_first_not_of(" \t");
        // Compares nine characters, "Salvadex" and a blank, so a longer name that merely begins
        // alike does not match. The npos test must come first, because compare throws on a
        // position past the end.
        if (first != std::string::npos && candidate.compare(first, kName.size() + 1, kName + " ") == 0) {
            line = candidate.substr(first);
            break;
        }
        at = end + 1;
    }
    ASSERT_FALSE(line.empty()) << output;
    EXPECT_NE(line.find(" REG_SZ "), std::string::npos) << line;
    const std::string data = "\"" + kExe + "\"";
    // Guards the subtraction below, which is unsigned and would wrap round on a shorter line.
    ASSERT_GE(line.size(), data.size()) << line;
    // The quoted path must end the line, so an argument stored after it would fail here.
    EXPECT_EQ(line.substr(line.size() - data.size()), data) << line;
}

TEST(RunningExecutable, IsThisTestProgram) {
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    ASSERT_GT(n, 0u);
    // n is the length without the terminator, so the string takes exactly the path and not the
    // rest of the buffer.
    const std::wstring own(buffer, n);
    const std::string path = running_executable_path();
    // Compared as UTF-16 with what Windows reports, which also checks that the returned path is
    // valid UTF-8.
    EXPECT_EQ(widen(path), own);
    // Tied to the name of the built test program: renaming that program means changing this text.
    const std::string tail = "\\desktop_tests.exe";
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail) << path;
    EXPECT_NE(GetFileAttributesW(widen(path).c_str()), INVALID_FILE_ATTRIBUTES) << "a file is there";
}

}  // namespace
}  // namespace salvadex
