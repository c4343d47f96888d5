// One backup run with the stored configuration, from the loading of the file to the report.
#pragma once

#include "app/headless/arguments.h"

namespace salvadex::headless {

// Returns the exit code: kExitSuccess, kExitRunFailed or kExitBadSetUp.
int run_headless(Mode mode);

}  // namespace salvadex::headless
