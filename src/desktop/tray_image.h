// The image of the tray icon: the application icon fitted to the tray, or the fallback.
#pragma once

#include <string>
#include <variant>

#include <QImage>
#include <QString>

#include "desktop/app_icon.h"

namespace salvadex {

// Reads an image file as RGBA; of a file holding several images (an ICO), the largest.
// Returns the image or the error text.
std::variant<QImage, std::string> read_icon_image(const QString& path);

// Images wider or taller than 64 px become exactly 64 x 64 (Lanczos); smaller stay as they are.
QImage fit_tray_image(const QImage& image);

// The tray image with its log lines: the application icon when one can be read, otherwise the
// fallback drawing.
QImage load_tray_image(const IconPlaces& places, const IconLogFn& log);

}  // namespace salvadex
