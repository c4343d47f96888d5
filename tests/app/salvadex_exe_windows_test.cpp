// salvadex.exe as a user meets it on Windows, started as a process of its own from a folder with
// backup_config.json beside it: its window appears, a backup started with the main button leaves
// an exact copy, salvadex-backup.exe beside it is refused while the window owns the configuration,
// the start-with-Windows button writes and removes the Run value, closing the window ends the
// process with 0, and salvadex-backup.exe then finds the copy the window made. The buttons
// are found on the screen by the colours the window gives them and pressed with the mouse
// messages a click sends. A screenshot of the window (salvadex_exe_windows.png beside this test
// program) is kept for review.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/config_store.h"
#include "support/file_tree.h"
#include "support/test_platform.h"
#include "support/windows_process.h"

namespace salvadex::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

fs::path own_folder() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path();
}

// Waits until the condition holds, up to the limit; true when it did.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A process started with its standard output and error going to files.
struct Started {
    HANDLE process = nullptr;
    DWORD pid = 0;
};

Started start_process(const fs::path& exe, const std::wstring& command, const fs::path& folder, const fs::path& out_file,
                      const fs::path& err_file) {
    PROCESS_INFORMATION pi{};
    if (!start_with_files(exe, command, folder, out_file, err_file, CREATE_NO_WINDOW, pi)) return {};
    CloseHandle(pi.hThread);
    return {pi.hProcess, pi.dwProcessId};
}

// The exit code, or nullopt when the process had not ended within the limit.
std::optional<DWORD> wait_exit(HANDLE process, DWORD limit_ms) {
    if (WaitForSingleObject(process, limit_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

// The visible top-level window of the process with this title, or nullptr.
HWND window_of(DWORD pid, const std::wstring& title) {
    struct Search {
        DWORD pid;
        const std::wstring* title;
        HWND found = nullptr;
    } search{pid, &title};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner != s->pid || !IsWindowVisible(hwnd)) return TRUE;
            wchar_t text[256] = {};
            GetWindowTextW(hwnd, text, 256);
            if (*s->title != text) return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The window's client area as it is on the screen.
QImage client_image(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const int w = client.right, h = client.bottom;
    QImage image(w, h, QImage::Format_RGB32);
    const HDC window_dc = GetDC(hwnd);
    const HDC memory_dc = CreateCompatibleDC(window_dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down, as QImage lays its rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory_dc, bitmap);
    BitBlt(memory_dc, 0, 0, w, h, window_dc, 0, 0, SRCCOPY);
    GdiFlush();
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), static_cast<const uchar*>(bits) + size_t(y) * w * 4, size_t(w) * 4);
    SelectObject(memory_dc, old);
    DeleteObject(bitmap);
    DeleteDC(memory_dc);
    ReleaseDC(hwnd, window_dc);
    return image;
}

// The middle of the first run of at least 8 rows of this colour down column x, or nullopt.
std::optional<POINT> first_block_down(const QImage& image, int x, QRgb colour) {
    int run = 0;
    for (int y = 0; y < image.height(); ++y) {
        if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
            ++run;
        } else {
            if (run >= 8) return POINT{x, y - run / 2 - 1};
            run = 0;
        }
    }
    return std::nullopt;
}

// A left click as the mouse sends it, in client coordinates.
void click(HWND hwnd, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, where);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, where);
}

using Item = TreeItem;

constexpr const wchar_t* kRunKey = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class SalvadexExe : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            GTEST_SKIP() << "no X display for wine (DISPLAY empty): scripts/windows.sh starts Xvfb and names it in "
                            "SALVADEX_WINE_DISPLAY";
        }
        // This program reads the other's window in its own pixels.
        SetProcessDPIAware();
        root_ = make_temp_folder("salvadex-exe");
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        for (const char* name : {"salvadex.exe", "salvadex-backup.exe"}) {
            const fs::path built = own_folder() / fs::path(SALVADEX_PROGRAM_DIR_RELATIVE) / name;
            ASSERT_TRUE(fs::exists(built)) << path_to_utf8(built);
            fs::copy_file(built, bin_ / name);
        }
        exe_ = bin_ / "salvadex.exe";
        source_ = root_ / "sorgente";
        dest_ = root_ / "destinazione";
        // The program is the windows platform's, whatever the test support chose for others.
        set_env("QT_QPA_PLATFORM", "windows");
        delete_run_value();
    }

    void TearDown() override {
        if (app_.process) {
            TerminateProcess(app_.process, 99);
            WaitForSingleObject(app_.process, 10'000);
            CloseHandle(app_.process);
        }
        if (!root_.empty()) {
            delete_run_value();
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }

    // wine's own reg.exe, as a user would ask; its output, and whether it found the value.
    std::pair<bool, std::string> reg_query() const {
        const fs::path out = root_ / "reg.out", err = root_ / "reg.err";
        const Started reg = start_process({}, std::wstring(L"reg.exe query \"") + kRunKey + L"\" /v Salvadex", root_, out, err);
        if (!reg.process) return {false, "reg.exe did not start"};
        const std::optional<DWORD> code = wait_exit(reg.process, 30'000);
        CloseHandle(reg.process);
        return {code && *code == 0, read_all(out) + read_all(err)};
    }

    static void delete_run_value() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE,
                          &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"Salvadex");
            RegCloseKey(key);
        }
    }

    Json read_config() const {
        try {
            return Json::parse(read_all(bin_ / "backup_config.json"));
        } catch (const std::exception&) {
            return Json::object();  // caught between two writes: the next look sees it whole
        }
    }

    std::string app_log() const { return read_all(root_ / "salvadex.out"); }

    // The message box of the process with this title appears; closing it is the user's OK.
    bool close_message_box(const std::wstring& title) const {
        HWND box = nullptr;
        if (!wait_until([&] { return (box = window_of(app_.pid, title)) != nullptr; }, std::chrono::seconds(20)))
            return false;
        PostMessageW(box, WM_CLOSE, 0, 0);
        return wait_until([&] { return window_of(app_.pid, title) == nullptr; }, std::chrono::seconds(20));
    }

    fs::path root_, bin_, exe_, source_, dest_;
    Started app_;
};

TEST_F(SalvadexExe, StartsBacksUpSwitchesStartWithWindowsAndClosesWithZero) {
    write_all(source_ / "a.txt", "alfa");
    write_all(source_ / u8"Ünïcödé" / u8"già.txt", "relazione");
    fs::create_directories(source_ / "vuota");
    fs::last_write_time(source_ / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(50));
    Json record = default_record();
    record["source_folder"] = path_to_utf8(source_);
    record["destination_folder"] = path_to_utf8(dest_);
    write_all(bin_ / "backup_config.json", record.dump(4));

    app_ = start_process(exe_, std::wstring(L"\"") + exe_.wstring() + L"\"", root_, root_ / "salvadex.out", root_ / "salvadex.err");
    ASSERT_TRUE(app_.process) << "CreateProcessW: " << GetLastError();

    // The window, its title and its size.
    HWND hwnd = nullptr;
    ASSERT_TRUE(wait_until([&] { return (hwnd = window_of(app_.pid, L"Salvadex")) != nullptr; }, std::chrono::seconds(60)))
        << "no window titled \"Salvadex\" within 60 s\n" << app_log() << read_all(root_ / "salvadex.err");
    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right - client.left, 1400);
    EXPECT_EQ(client.bottom - client.top, 1200);

    // Drawn once the start-up is through; the screenshot shows it as the user first sees it.
    QImage shown;
    std::optional<POINT> main_button, startup_button;
    wait_until(
        [&] {
            shown = client_image(hwnd);
            // The main button is the one green block down the middle, the start-with-Windows
            // button the first grey one down the left edge of the sections.
            main_button = first_block_down(shown, shown.width() / 2, qRgb(0x28, 0xa7, 0x45));
            startup_button = first_block_down(shown, 25 + 6, qRgb(0xcc, 0xcc, 0xcc));
            return main_button && startup_button;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(shown.save(QString::fromStdWString((own_folder() / "salvadex_exe_windows.png").wstring())));
    ASSERT_TRUE(main_button) << "no main button (#28a745) down the middle of the window";
    ASSERT_TRUE(startup_button) << "no button (#cccccc) down the left edge of the window";

    // The main button's run: a new backup folder with an exact copy.
    click(hwnd, *main_button);
    std::string made;
    ASSERT_TRUE(wait_until(
        [&] {
            const Json r = read_config();
            if (!r.contains("backup_running") || r["backup_running"] != false || !r["current_backup_folder"].is_string())
                return false;
            made = r["current_backup_folder"];
            return true;
        },
        std::chrono::seconds(60)))
        << "the run did not end within 60 s\n" << app_log();
    EXPECT_EQ(fs::path(made).parent_path(), dest_);
    EXPECT_EQ(snapshot(fs::path(made)), snapshot(source_));
    EXPECT_EQ(snapshot(fs::path(made)).size(), 4u);

    // salvadex-backup.exe beside the program reads the same configuration.
    const auto run_tool = [&]() -> std::optional<DWORD> {
        const Started tool = start_process(bin_ / "salvadex-backup.exe", L"salvadex-backup.exe --incrementale", root_,
                                           root_ / "tool.out", root_ / "tool.err");
        if (!tool.process) return std::nullopt;
        const std::optional<DWORD> code = wait_exit(tool.process, 60'000);
        CloseHandle(tool.process);
        return code;
    };
    // While the window program runs, it owns the configuration and makes the runs itself.
    std::optional<DWORD> tool_code = run_tool();
    ASSERT_TRUE(tool_code) << "salvadex-backup.exe did not start or still ran after 60 s";
    EXPECT_EQ(*tool_code, 2u) << read_all(root_ / "tool.out") << read_all(root_ / "tool.err");
    EXPECT_NE(read_all(root_ / "tool.err").find("aperto su questa configurazione"), std::string::npos)
        << read_all(root_ / "tool.err");

    // Start with Windows on: the Run value holds the quoted path of the running program.
    const std::string quoted = std::string("\"") + path_to_utf8(exe_) + "\"";
    click(hwnd, *startup_button);
    ASSERT_TRUE(close_message_box(L"Avvio Automatico")) << "no information box after switching on\n" << app_log();
    auto [found, text] = reg_query();
    EXPECT_TRUE(found) << text;
    EXPECT_NE(text.find("REG_SZ"), std::string::npos) << text;
    EXPECT_NE(text.find(quoted), std::string::npos) << text;
    EXPECT_NE(app_log().find("Avvio automatico abilitato: " + quoted), std::string::npos) << app_log();
    EXPECT_TRUE(wait_until([&] { return read_config().value("startup_enabled", false); }, std::chrono::seconds(10)));

    // And off: the value is gone.
    click(hwnd, *startup_button);
    ASSERT_TRUE(close_message_box(L"Avvio Automatico")) << "no information box after switching off\n" << app_log();
    std::tie(found, text) = reg_query();
    EXPECT_FALSE(found) << text;
    EXPECT_NE(app_log().find("Avvio automatico disabilitato"), std::string::npos) << app_log();

    // Closing the window ends the program.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    const std::optional<DWORD> code = wait_exit(app_.process, 10'000);
    ASSERT_TRUE(code) << "still running 10 s after WM_CLOSE";
    EXPECT_EQ(*code, 0u) << app_log() << read_all(root_ / "salvadex.err");
    CloseHandle(app_.process);
    app_ = {};
    EXPECT_NE(app_log().find("Applicazione chiusa normalmente"), std::string::npos) << app_log();
    EXPECT_EQ(read_config()["startup_enabled"], false);

    // With the window closed the tool runs: its countdown run finds the folder the window's run
    // made, and nothing to update in it.
    tool_code = run_tool();
    ASSERT_TRUE(tool_code) << "salvadex-backup.exe did not start or still ran after 60 s";
    EXPECT_EQ(*tool_code, 0u) << read_all(root_ / "tool.out") << read_all(root_ / "tool.err");
    const std::u8string made_name = fs::path(made).filename().u8string();
    EXPECT_NE(read_all(root_ / "tool.out")
                  .find("Backup incrementale completato! 0 elementi aggiornati in " +
                        std::string(made_name.begin(), made_name.end())),
              std::string::npos)
        << read_all(root_ / "tool.out");
}

}  // namespace
}  // namespace salvadex::test
