#include "app/foreground.h"

namespace salvadex {

// X11 and Wayland leave raising to the window manager; nothing to hand over.
void allow_foreground_handover() {}

}  // namespace salvadex
