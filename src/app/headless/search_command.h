// salvadex-backup --cerca TESTO: a line per path found, with the backup folders holding it.
#pragma once

#include <string>

namespace salvadex::headless {

// Exit code: kExitSuccess, kExitRunFailed (nothing found) or kExitBadSetUp.
int run_search_command(const std::string& text);

}  // namespace salvadex::headless
