// A destination folder picked in the folder chooser is taken as the folder that is at its path
// now. Typing in the fields never changes what is recorded of the backups: each run compares
// the fields with the recorded origin itself.
#pragma once

#include <string>

#include "settings/config_store.h"

namespace salvadex {

// When the recorded origin names `chosen` as its destination and a folder is there, that folder
// becomes the recorded destination: later runs and the mirror check the destination by its
// identity, and the rest of the origin stays, so the current backup folder is still brought up
// to date if it is in there. Anything else is left as it is: a destination at another path is
// one no run has gone into yet, and the run that goes into it records it; the recorded one keeps
// guarding its own path meanwhile.
void take_chosen_destination(ConfigStore& config, const std::string& chosen);

}  // namespace salvadex
