/*
 * Resamples an image in two passes over floating-point buffers. The source is unpacked into one
 * buffer, a horizontal pass fills a second that has the new width but the old height, and a
 * vertical pass over that one writes the result. Both passes take their source positions and
 * weights from the same per-axis table builder, which evaluates the kernel once per tap instead of
 * once per pixel. Alpha is divided out of the colours only as the final bytes are written.
 */
#include "desktop/lanczos_resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace salvadex {

namespace {

constexpr double lobes = 3.0;

// The source pixels and weights that make one output pixel along one axis.
struct Taps {
    // weights[k] belongs to source pixel first + k.
    int first = 0;
    std::vector<double> weights;
};

// Pixel centres sit at half-integer positions: output pixel i covers the source span
// [i * scale, (i + 1) * scale).
std::vector<Taps> axis_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    // When enlarging, the stretch stays at 1 so the kernel keeps its natural width.
    const double stretch = std::max(scale, 1.0);
    const double support = lobes * stretch;
    std::vector<Taps> taps(static_cast<std::size_t>(out_size));
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        // Adding 0.5 selects pixels by their centres; hi is exclusive. Shrinking 64 to 16 gives
        // scale 4 and support 12: output pixel 8 has centre 34 and takes source pixels 22 to 45,
        // while pixel 0 is cut at the edge to 0 to 13.
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support + 0.5)));
        const int hi = std::min(in_size, static_cast<int>(std::floor(centre + support + 0.5)));
        Taps& t = taps[static_cast<std::size_t>(i)];
        t.first = lo;
        double sum = 0.0;
        for (int j = lo; j < hi; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / stretch);
            t.weights.push_back(w);
            sum += w;
        }
        // Weights summing to 1 keep a flat area at its value, also where the edge cut off part of
        // the kernel.
        if (sum != 0.0) {
            for (double& w : t.weights) w /= sum;
        }
    }
    return taps;
}

// The kernel's negative lobes can push a sum below 0 or above 255, so clamping is needed before
// the cast.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

double lanczos3(double x) {
    // The formula below would be 0 / 0 here; 1 is its limit.
    if (x == 0.0) return 1.0;
    if (x <= -lobes || x >= lobes) return 0.0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

QImage lanczos_resize(const QImage& source, int width, int height) {
    if (source.isNull() || width < 1 || height < 1) return {};
    const QImage in = source.convertToFormat(QImage::Format_RGBA8888);
    if (in.isNull()) return {};
    const int in_w = in.width();
    const int in_h = in.height();

    // Premultiplied channels in floating point; nothing is clamped until the end, so the two
    // passes together equal the direct two-dimensional sum.
    std::vector<double> src(static_cast<std::size_t>(in_w) * in_h * 4);
    for (int y = 0; y < in_h; ++y) {
        const std::uint8_t* line = in.constScanLine(y);
        for (int x = 0; x < in_w; ++x) {
            const std::uint8_t* p = line + 4 * x;
            const double a = p[3];
            double* d = &src[(static_cast<std::size_t>(y) * in_w + x) * 4];
            // A channel of 200 at alpha 128 becomes about 100.4.
            d[0] = p[0] * a / 255.0;
            d[1] = p[1] * a / 255.0;
            d[2] = p[2] * a / 255.0;
            d[3] = a;
        }
    }

    const std::vector<Taps> across = axis_taps(in_w, width);
    std::vector<double> rows(static_cast<std::size_t>(width) * in_h * 4, 0.0);
    for (int y = 0; y < in_h; ++y) {
        for (int x = 0; x < width; ++x) {
            const Taps& t = across[static_cast<std::size_t>(x)];
            double* d = &rows[(static_cast<std::size_t>(y) * width + x) * 4];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                // axis_taps keeps first + k inside the image, so no bounds check is needed here.
                const double* s = &src[(static_cast<std::size_t>(y) * in_w + t.first + k) * 4];
                for (int c = 0; c < 4; ++c) d[c] += t.weights[k] * s[c];
            }
        }
    }

    const std::vector<Taps> down = axis_taps(in_h, height);
    QImage out(width, height, QImage::Format_RGBA8888);
    if (out.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[static_cast<std::size_t>(y)];
        std::uint8_t* line = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* s = &rows[((t.first + k) * static_cast<std::size_t>(width) + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * s[c];
            }
            std::uint8_t* p = line + 4 * x;
            const std::uint8_t alpha = to_byte(acc[3]);
            p[3] = alpha;
            // A nonzero rounded alpha means acc[3] is at least about 0.5, so the division cannot
            // meet zero or a negative sum.
            for (int c = 0; c < 3; ++c) p[c] = alpha == 0 ? 0 : to_byte(acc[c] * 255.0 / acc[3]);
        }
    }
    return out;
}

}  // namespace salvadex
