// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <filesystem>
#include <string_view>

namespace salvadex {

// Writes bytes to a temporary file in the target's folder, flushes it to disk and renames it
// over the target, so readers see either the old file or the new one. A target that is a
// symbolic link keeps the link: the file it points to is replaced. The target's permission
// bits are kept. False on any failure (the temporary file is removed); never throws.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace salvadex
