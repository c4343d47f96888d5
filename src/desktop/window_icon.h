// The window icon step of construction.
#pragma once

#include <QWidget>

#include "desktop/app_icon.h"

namespace salvadex {

// Gives the window the application icon: an ICO file as the window's own icon, a picture as
// the icon of this window and of every window made later. Any failure leaves the platform's
// default icon, without a message.
void set_window_icon(QWidget& window, const IconPlaces& places, const IconLogFn& log);

}  // namespace salvadex
