// Process set-up steps that run before anything is shown.
#pragma once

namespace salvadex {

// Sharp drawing on high-resolution screens. Must run before the QApplication is made: Qt picks
// the process's DPI awareness when it starts, and the first choice made is the one that holds.
void setup_dpi_awareness();

// Hides the console window that a console-subsystem build gets, if there is one.
void hide_console_window();

}  // namespace salvadex
