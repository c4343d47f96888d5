// The program's console on Windows: UTF-8 text reaches a file as the same bytes, a file is no
// terminal, and the start-up failure's stack trace names the frames by module and offset.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "app/console_text.h"
#include "app/stack_trace.h"
#include "support/test_platform.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConsoleFile : public ::testing::Test {
protected:
    void SetUp() override { folder_ = test::make_temp_folder("salvadex-console"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path folder_;
};

TEST_F(ConsoleFile, TextGoesToAFileAsItsUtf8BytesAndAFileIsNoTerminal) {
    const fs::path file = folder_ / "out.txt";
    std::FILE* stream = _wfopen(file.c_str(), L"wb");
    ASSERT_TRUE(stream);
    EXPECT_FALSE(is_terminal(stream));
    // Letters beyond the ANSI code page, an emoji, and a byte that is no UTF-8.
    const std::string text = "Relazione è già 日本語 📷 \xff fine\n";
    write_console_text(stream, text);
    std::fclose(stream);
    EXPECT_EQ(read_all(file), text);
}

TEST_F(ConsoleFile, TheStackTraceNamesThisProgramsFrames) {
    const fs::path file = folder_ / "trace.txt";
    std::FILE* stream = _wfopen(file.c_str(), L"wb");
    ASSERT_TRUE(stream);
    write_stack_trace(stream);
    std::fclose(stream);
    const std::string trace = read_all(file);
    EXPECT_EQ(trace.rfind("Traccia dello stack:\n", 0), 0u) << trace;
    // The first frame is write_stack_trace itself, inside this program.
    wchar_t self[MAX_PATH];
    const std::string name = fs::path(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH))).filename().string();
    const std::regex frame("\n  " + name + R"(\+0x[0-9a-f]+ \[0x[0-9a-f]+\]\n)", std::regex::icase);
    EXPECT_TRUE(std::regex_search(trace, frame)) << trace;
}

}  // namespace
}  // namespace salvadex
