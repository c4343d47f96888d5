// salvadex-backup --versioni PERCORSO: a line per backup folder holding the path, newest first.
#pragma once

#include <string>

namespace salvadex::headless {

// Exit code: kExitSuccess, kExitRunFailed (no folder holds it) or kExitBadSetUp.
int run_versions_command(const std::string& path);

}  // namespace salvadex::headless
