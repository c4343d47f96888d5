// salvadex-backup --recupera PERCORSO [--da CARTELLA_DI_BACKUP] [--in CARTELLA].
#pragma once

#include <string>

namespace salvadex::headless {

// Exit code: kExitSuccess (everything recovered or already there), kExitRunFailed (an item
// failed, or stopped) or kExitBadSetUp (nothing could be done).
int run_recover_command(const std::string& path, const std::string& from, const std::string& into);

}  // namespace salvadex::headless
