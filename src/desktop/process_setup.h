// Process set-up steps that run before anything is shown.
#pragma once

namespace salvadex {

// Sharp drawing on high-resolution screens; called before any window exists.
void setup_dpi_awareness();

// Hides the console window that a console-subsystem build gets, if there is one.
void hide_console_window();

}  // namespace salvadex
