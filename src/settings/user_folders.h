// Where the per-user settings folder goes, by the platform's own convention.
#pragma once

#include <filesystem>

namespace salvadex {

// The parent of the per-user settings folder "Salvadex"; empty when none can be found.
std::filesystem::path user_settings_base();

}  // namespace salvadex
