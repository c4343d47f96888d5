#include "desktop/windows_api.h"

#include "desktop/process_setup.h"

namespace salvadex {

namespace {

// GetProcAddress hands back a generic function pointer; the detour through void(*)() says the
// real type is known.
template <class Fn>
Fn function_of(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

void setup_dpi_awareness() {
    // shcore.dll exists from Windows 8.1 on; older systems only have the user32 call.
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        const auto set_awareness = function_of<SetAwarenessFn>(shcore, "SetProcessDpiAwareness");
        if (set_awareness) {
            set_awareness(1);  // PROCESS_SYSTEM_DPI_AWARE; the status is deliberately not examined
            return;
        }
    }
    using SetAwareFn = BOOL(WINAPI*)();
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        const auto set_aware = function_of<SetAwareFn>(user32, "SetProcessDPIAware");
        if (set_aware) set_aware();  // a failure changes nothing worth reporting
    }
}

void hide_console_window() {
    if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
}

}  // namespace salvadex
