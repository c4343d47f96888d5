// Reading UTF-8 text one character at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace salvadex {

// Length of the well-formed UTF-8 character at text[i], its code point in cp; 0 when the bytes
// there are no such character (file names may hold any bytes).
size_t utf8_at(std::string_view text, size_t i, uint32_t& cp);

}  // namespace salvadex
