/*
 * Builds the text of progress lines from a percentage and an item name, without writing anything
 * or keeping state. The name goes through printable first, so the measuring that follows meets no
 * control characters. bar_line assembles bar, number and name at full length and lets fit_columns
 * cut the result, while plain_line leaves the length alone. Measuring and cutting take widths from
 * the same table and count an undecodable byte as one column.
 */
#include "app/headless/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "settings/utf8_text.h"

namespace salvadex::headless {

namespace {

constexpr int kBarCells = 20;

// Zero-width ranges are tested first: combining marks, zero-width characters and variation
// selectors. Code points outside both lists count as one column.
int columns_of(uint32_t cp) {
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F)) return 0;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
                      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
    return wide ? 2 : 1;
}

// Rounds down, so 99.9 shows as 99 and 100 appears only once it is reached. Clamping before the
// cast keeps huge values within int.
int whole_percent(double percent) {
    if (!(percent > 0)) return 0;  // NaN too
    return static_cast<int>(std::min(100.0, std::floor(percent)));
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = utf8_at(text, i, cp);
        // An undecodable byte advances by one, so each such byte gets its own '?'; a control
        // character is skipped at its full encoded length.
        if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += '?';
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

int display_width(std::string_view text) {
    int width = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = utf8_at(text, i, cp);
        width += n == 0 ? 1 : columns_of(cp);
        i += n == 0 ? 1 : n;
    }
    return width;
}

std::string fit_columns(std::string_view text, int columns) {
    int used = 0;
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        size_t n = utf8_at(text, i, cp);
        const int w = n == 0 ? 1 : columns_of(cp);
        if (n == 0) n = 1;
        // A wide character is never split: with 4 of 5 columns used, a width of 2 stops the loop
        // and the last column stays free. Zero-width marks still pass when the line is full, so
        // they stay with their letter.
        if (used + w > columns) break;
        used += w;
        i += n;
    }
    return std::string(text.substr(0, i));
}

std::string bar_line(double percent, std::string_view text, int columns) {
    const int whole = whole_percent(percent);
    // Integer division rounds down: 57 gives 57 * 20 / 100 = 11 filled cells and 9 dots. The range
    // 0 to 100 from whole_percent keeps both counts from going negative.
    const int filled = whole * kBarCells / 100;
    std::string line = "[";
    line.append(size_t(filled), '#');
    line.append(size_t(kBarCells - filled), '.');
    line += ']';
    char number[8];
    std::snprintf(number, sizeof number, " %3d%%", whole);
    line += number;
    if (!text.empty()) line += "  " + printable(text);
    return fit_columns(line, std::max(columns, 0));
}

std::string plain_line(double percent, std::string_view text) {
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", whole_percent(percent));
    return std::string(number) + "  " + printable(text);
}

}  // namespace salvadex::headless
