#include "desktop/process_setup.h"

namespace salvadex {

// Qt follows the screen's scale factor by itself here, and a program started from a desktop
// session has no console window of its own: both steps have nothing to do.
void setup_dpi_awareness() {}
void hide_console_window() {}

}  // namespace salvadex
