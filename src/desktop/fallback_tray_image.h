// The tray image drawn when no icon file can be loaded.
#pragma once

#include <QImage>

namespace salvadex {

inline constexpr int tray_image_size = 64;

// 64 x 64 RGBA on transparent: a blue disc with a darker rim, a white three-quarter arc from
// 3 o'clock clockwise to 12 o'clock, and a white arrowhead at its 3 o'clock end. Hard edges,
// so every pixel holds one of the four colours.
QImage draw_fallback_tray_image();

}  // namespace salvadex
