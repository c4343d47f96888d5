// Ctrl+C and SIGTERM stop the run as the window's stop does: by clearing backup_running, which
// the engine reads between items.
#pragma once

#include <atomic>

namespace salvadex::headless {

// From now on SIGINT and SIGTERM clear the flag. A second signal ends the process at once;
// every file is written under a temporary name, so nothing half-written keeps a final name.
void stop_on_signals(std::atomic<bool>& backup_running);

}  // namespace salvadex::headless
