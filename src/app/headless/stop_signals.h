// Ctrl+C stops the run as the window's stop does: by clearing backup_running, which the engine
// reads between items. On POSIX SIGTERM does the same (stop_signals_posix.cpp); on Windows
// Ctrl+Break does (stop_signals_windows.cpp), and closing the console ends the process as usual.
#pragma once

#include <atomic>

namespace salvadex::headless {

// From now on the stop requests clear the flag. A second request ends the process at once;
// every file is written under a temporary name, so nothing half-written keeps a final name.
void stop_on_signals(std::atomic<bool>& backup_running);

}  // namespace salvadex::headless
