// What the run's output goes to: a terminal that takes a progress line redrawn in place, or
// anything else (a file, a pipe). One file per platform (terminal_posix.cpp, terminal_windows.cpp).
#pragma once

namespace salvadex::headless {

// Makes standard output ready for the run: a reader that goes away must not end the run
// half-way, output simply stops.
void prepare_standard_output();

// Whether standard output is a terminal that takes the progress line's redraws (a carriage
// return and "erase to the end of the line"), and its width in columns (80 when unknown).
bool stdout_is_terminal();
int stdout_columns();

}  // namespace salvadex::headless
