#include "engine/deletion_marker_text.h"

namespace salvadex::marker_form {

const char* const kLineEnd = "\n";

// Paths are bytes here: the marker holds them as they are.
std::string encode_path(const std::string& utf8) { return utf8; }

std::optional<std::string> decode_path(const std::string& bytes) {
    if (bytes.find('\n') != std::string::npos || bytes.find('\0') != std::string::npos) return std::nullopt;
    return bytes;
}

}  // namespace salvadex::marker_form
