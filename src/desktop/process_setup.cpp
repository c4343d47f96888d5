#include "desktop/process_setup.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace salvadex {

#ifdef _WIN32

void setup_dpi_awareness() {
    // shcore.dll exists from Windows 8.1 on; older systems only have the user32 call.
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        auto fn = reinterpret_cast<SetAwarenessFn>(GetProcAddress(shcore, "SetProcessDpiAwareness"));
        if (fn) {
            fn(1);  // PROCESS_SYSTEM_DPI_AWARE; the status is deliberately not examined
            return;
        }
    }
    using SetAwareFn = BOOL(WINAPI*)();
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        auto fn = reinterpret_cast<SetAwareFn>(GetProcAddress(user32, "SetProcessDPIAware"));
        if (fn) fn();
    }
}

void hide_console_window() {
    if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
}

#else

// Elsewhere the toolkit handles screen scaling itself and a program gets no console window of
// its own, so both steps have nothing to do.
void setup_dpi_awareness() {}
void hide_console_window() {}

#endif

}  // namespace salvadex
