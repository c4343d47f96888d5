// The program from the first log line to its end, around one controller. The caller provides the
// QApplication.
#pragma once

#include "app/app_options.h"

namespace salvadex {

// Returns the exit code; when the window closes while a run is still copying, ends the process
// itself with code 0 instead of returning.
int run_salvadex(AppOptions options = {});

}  // namespace salvadex
