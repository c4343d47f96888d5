/*
 * Gives every process leave to set the foreground window, not one chosen by id.
 */
#include "app/foreground.h"

#include <windows.h>

namespace salvadex {

void allow_foreground_handover() { ::AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace salvadex
