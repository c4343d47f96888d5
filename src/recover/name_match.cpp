/*
 * Compares names by folding both the part sought and the name to lower case, then searching bytes.
 * Folding works on UTF-8 directly and changes ASCII and some two-byte characters.
 */
#include "recover/name_match.h"

#include <cstdint>

namespace salvadex::recover {

namespace {

// The lower case of a two-byte character's code point (U+0080..U+07FF); itself when none.
uint32_t lower_two_byte(uint32_t c) {
    // 0xD7 is the multiplication sign, which has no lower case. Results in all these ranges stay
    // between U+0080 and U+07FF, so the caller can write them back as two bytes.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;                    // Latin-1
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;      // even upper
    // Here capitals are odd: 0x139 becomes 0x13A, while 0x13A stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c + (c & 1);  // odd upper
    if (c == 0x178) return 0xFF;                                                     // Ÿ
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;                     // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                                   // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

void fold_case_into(std::string_view text, std::string& out) {
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? char(b + 32) : char(b));
            continue;
        }
        // Two-byte characters only change; a lead without its continuation stays a byte.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            const uint32_t c = lower_two_byte(((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
            // Both bytes are rebuilt because the lead can change too: D0 A0 (U+0420) becomes D1 80
            // (U+0440).
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
            ++i;
            continue;
        }
        // Longer characters pass through here unchanged, byte by byte.
        out.push_back(char(b));
    }
}

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    fold_case_into(text, out);
    return out;
}

bool NameMatcher::matches(std::string_view name) {
    // Clearing keeps the capacity, sparing an allocation per name. An empty part matches every
    // name.
    buffer_.clear();
    fold_case_into(name, buffer_);
    return buffer_.find(part_) != std::string::npos;
}

}  // namespace salvadex::recover
