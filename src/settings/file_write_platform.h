// The part of the atomic write each platform does its own way.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "settings/file_write.h"

namespace salvadex {

// Writes the temporary file and puts it in the target's place; the cause of a failure, with
// the temporary file removed. May throw: write_file_atomically turns that into an error code.
std::error_code write_and_replace(const std::filesystem::path& target, std::string_view bytes);

}  // namespace salvadex
