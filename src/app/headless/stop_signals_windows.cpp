#include "app/headless/stop_signals.h"

#include <windows.h>

namespace salvadex::headless {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is stored from the console's handler thread");

std::atomic<bool>* running_flag = nullptr;
std::atomic<bool> stop_requested{false};

// The console calls this on a thread of its own.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, logoff: the default
    // A second press: not handled here, so the default handler ends the process at once.
    if (stop_requested.exchange(true)) return FALSE;
    if (running_flag) running_flag->store(false);
    return TRUE;
}

}  // namespace

void stop_on_signals(std::atomic<bool>& backup_running) {
    running_flag = &backup_running;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace salvadex::headless
