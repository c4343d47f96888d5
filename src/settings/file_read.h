// Reading a whole small file without ever opening what is not a regular file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace salvadex {

// The whole content of a regular file of at most max_size bytes, else nothing. Anything else is
// never read: a pipe would block start-up for ever and a device could feed it endless bytes.
std::optional<std::string> read_regular_file(const std::filesystem::path& file, std::uintmax_t max_size);

}  // namespace salvadex
