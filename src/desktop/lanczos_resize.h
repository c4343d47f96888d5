// Image resizing with a Lanczos-3 filter, for the tray image.
#pragma once

#include <QImage>

namespace salvadex {

// The Lanczos kernel with three lobes: sinc(x) * sinc(x / 3) inside |x| < 3, else 0.
double lanczos3(double x);

// Resizes to exactly width x height (the aspect ratio is not kept). Separable: rows first, then
// columns. When shrinking, the kernel is widened by the shrink factor so that every source
// pixel counts. Colours are filtered premultiplied by alpha, so transparent pixels lend no
// colour to their neighbours. Returns an RGBA8888 image; a null image for a null source or a
// size below 1.
QImage lanczos_resize(const QImage& source, int width, int height);

}  // namespace salvadex
