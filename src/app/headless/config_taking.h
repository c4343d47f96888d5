// The tool takes its configuration for the length of its run, or says who has it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "settings/config_owner.h"

namespace salvadex::headless {

// The configuration's lock for this run; empty when it cannot be had, with refusal saying why
// (a message for "Errore: ...").
std::unique_ptr<ConfigOwner> take_config_for_run(const std::filesystem::path& config_file, std::string& refusal);

}  // namespace salvadex::headless
