// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace salvadex {

// Writes bytes to a temporary file in the target's folder, flushes it to disk and renames it
// over the target, so readers see either the old file or the new one. A target that is a
// symbolic link to a regular file (or to nothing yet) keeps the link: the file it points to is
// replaced; a link to anything else (a pipe, a device, a folder) is itself replaced, so a write
// never lands on a device. On POSIX systems the target's permission bits are kept. Returns the cause of a
// failure (empty on success; the temporary file is removed); never throws.
[[nodiscard]] std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace salvadex
