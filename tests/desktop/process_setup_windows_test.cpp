// The process set-up steps on Windows: the process becomes DPI-aware, and the console window, if
// there is one, is hidden; without one nothing happens.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>

#include "desktop/process_setup.h"

namespace salvadex {
namespace {

// GetProcessDpiAwareness lives in shcore.dll, which older systems lack.
int process_dpi_awareness() {
    using Fn = HRESULT(WINAPI*)(HANDLE, int*);
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (!shcore) return -1;
    const auto get = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(shcore, "GetProcessDpiAwareness")));
    int awareness = -1;
    if (!get || FAILED(get(nullptr, &awareness))) return -1;
    return awareness;
}

TEST(ProcessSetup, DpiAwarenessBecomesSystemWideUnlessChosenBefore) {
    const int before = process_dpi_awareness();
    if (before == -1) GTEST_SKIP() << "no GetProcessDpiAwareness here (shcore.dll missing)";
    setup_dpi_awareness();
    if (before != 0) {
        // The first choice holds, and no fallback call overrides it.
        EXPECT_EQ(process_dpi_awareness(), before);
        std::cout << "[   NOTE   ] the process was DPI-aware before the set-up (awareness " << before
                  << "), so the step from unaware to system-aware was not seen\n";
        return;
    }
    EXPECT_TRUE(IsProcessDPIAware());
    EXPECT_EQ(process_dpi_awareness(), 1) << "PROCESS_SYSTEM_DPI_AWARE";
    setup_dpi_awareness();
    EXPECT_EQ(process_dpi_awareness(), 1) << "a second call changes nothing";
}

// The standard handles as they were: a console made or freed here must not take the test
// program's output away from ctest.
class StdHandles {
public:
    StdHandles()
        : in_(GetStdHandle(STD_INPUT_HANDLE)), out_(GetStdHandle(STD_OUTPUT_HANDLE)), err_(GetStdHandle(STD_ERROR_HANDLE)) {}
    ~StdHandles() {
        SetStdHandle(STD_INPUT_HANDLE, in_);
        SetStdHandle(STD_OUTPUT_HANDLE, out_);
        SetStdHandle(STD_ERROR_HANDLE, err_);
    }
    StdHandles(const StdHandles&) = delete;
    StdHandles& operator=(const StdHandles&) = delete;

private:
    HANDLE in_, out_, err_;
};

TEST(ProcessSetup, WithoutAConsoleHidingDoesNothing) {
    const StdHandles keep;
    FreeConsole();
    ASSERT_EQ(GetConsoleWindow(), nullptr);
    // A shown window of the process's own must stay shown: nothing else is taken for the console.
    const HWND own = CreateWindowExW(0, L"STATIC", L"Salvadex", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    const DWORD create_error = own ? 0 : GetLastError();
    if (own) ShowWindow(own, SW_SHOW);
    hide_console_window();
    EXPECT_EQ(GetConsoleWindow(), nullptr) << "no console was made";
    if (!own) GTEST_SKIP() << "no window can be made here (error " << create_error << "), only the absence of a console was checked";
    EXPECT_TRUE(IsWindowVisible(own));
    DestroyWindow(own);
}

TEST(ProcessSetup, AConsoleWindowIsHidden) {
    const StdHandles keep;
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console can be made here (error " << GetLastError() << ")";
    const HWND console = GetConsoleWindow();
    if (console == nullptr) {
        FreeConsole();
        GTEST_SKIP() << "the console made here has no window (no display for it)";
    }
    ShowWindow(console, SW_SHOW);
    const bool shown = IsWindowVisible(console);
    hide_console_window();
    const bool still_shown = IsWindowVisible(console);
    FreeConsole();
    if (!shown) GTEST_SKIP() << "the console window cannot be shown here, so hiding it shows nothing";
    EXPECT_FALSE(still_shown);
}

}  // namespace
}  // namespace salvadex
