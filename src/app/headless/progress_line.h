// The text of one progress line: a bar, the percentage and the item the run is at.
#pragma once

#include <string>
#include <string_view>

namespace salvadex::headless {

// The text safe to show on a terminal: control characters (C0, DEL, C1) and bytes that are
// not UTF-8 become '?', so a file name can neither break the line nor send escape sequences.
std::string printable(std::string_view text);

// Columns a printable UTF-8 text takes on a terminal (wide East Asian letters and emoji take
// two, combining marks none).
int display_width(std::string_view text);

// The longest start of a printable text that fits in the columns, cut between characters.
std::string fit_columns(std::string_view text, int columns);

// "[#########...........]  42%  File: report.docx", at most `columns` wide.
std::string bar_line(double percent, std::string_view text, int columns);

// " 42%  File: report.docx", for output that is not a terminal.
std::string plain_line(double percent, std::string_view text);

}  // namespace salvadex::headless
