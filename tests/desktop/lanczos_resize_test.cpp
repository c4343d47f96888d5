// The Lanczos-3 resampler against the kernel's properties and the direct two-dimensional sum.
#include <cmath>
#include <cstdint>
#include <numbers>

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include "desktop/desktop_test_support.h"
#include "desktop/lanczos_resize.h"

namespace salvadex {
namespace {

// The kernel written out on its own: sinc(x) sinc(x/3) on |x| < 3.
double kernel(double x) {
    // The formula below would divide zero by zero here; 1 is its limit.
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px * std::sin(px / 3.0) / (px / 3.0);
}

// One channel of one output pixel by the plain double sum over every source pixel: weights by
// the distance of the pixel centres, the kernel stretched by the shrink factor, normalised by
// the sum of the weights that fall inside the image. The image is opaque.
double direct(const QImage& in, int out_w, int out_h, int ox, int oy, int channel) {
    // Source pixels per output pixel. From 256 to 64 this is 4, and output pixel 0 has its centre
    // at 0.5 * 4 = 2.0 in source coordinates; the source pixel 0, centred at 0.5, then enters the
    // kernel at (0.5 - 2) / 4 = -0.375.
    const double sx = static_cast<double>(in.width()) / out_w;
    const double sy = static_cast<double>(in.height()) / out_h;
    // The kernel is stretched only when shrinking. From 50 to 64 rows the scale is 0.78, and the
    // factor stays 1 so that the kernel keeps its full width.
    const double fx = std::max(sx, 1.0);
    const double fy = std::max(sy, 1.0);
    const double cx = (ox + 0.5) * sx;
    const double cy = (oy + 0.5) * sy;
    double sum = 0.0;
    double weights = 0.0;
    for (int y = 0; y < in.height(); ++y) {
        for (int x = 0; x < in.width(); ++x) {
            const double w = kernel((x + 0.5 - cx) / fx) * kernel((y + 0.5 - cy) / fy);
            const QColor c = in.pixelColor(x, y);
            const int v = channel == 0 ? c.red() : channel == 1 ? c.green() : c.blue();
            sum += w * v;
            weights += w;
        }
    }
    // The negative lobes can push the sum past either end of the range next to a sharp edge.
    return std::clamp(sum / weights, 0.0, 255.0);
}

QImage checker(int w, int h, int cell) {
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Integer division numbers the cells, and the parity of their sum alternates the
            // colours: with cells of 3, pixels 0 to 2 of the first row are dark and 3 to 5 light.
            const bool dark = ((x / cell) + (y / cell)) % 2 == 0;
            image.setPixelColor(x, y, dark ? QColor(20, 40, 200) : QColor(250, 230, 10));
        }
    }
    return image;
}

QImage gradient(int w, int h) {
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Red and green rise smoothly from 0 to 255, while blue wraps at 256 and so adds sharp
            // jumps. Both sides must be at least 2, because of the division by w - 1 and h - 1.
            image.setPixelColor(x, y, QColor(x * 255 / (w - 1), y * 255 / (h - 1), (x * y) % 256));
        }
    }
    return image;
}

TEST(Lanczos, KernelIsOneAtZeroAndZeroAtOtherWholeNumbersAndBeyondThreeLobes) {
    EXPECT_DOUBLE_EQ(lanczos3(0.0), 1.0);
    // The sine of a multiple of pi is not exactly zero in floating point, hence the tolerance;
    // from 3 onwards the kernel is cut off and the next check asks for an exact zero.
    for (double x : {1.0, 2.0, -1.0, -2.0}) EXPECT_NEAR(lanczos3(x), 0.0, 1e-12) << x;
    for (double x : {3.0, -3.0, 3.5, 10.0}) EXPECT_EQ(lanczos3(x), 0.0) << x;
    for (double x : {0.25, 0.5, 1.5, 2.5}) EXPECT_NEAR(lanczos3(x), kernel(x), 1e-12) << x;
    EXPECT_LT(lanczos3(1.5), 0.0) << "the second lobe is negative";
}

TEST(Lanczos, OutputHasExactlyTheSizeAskedWhateverTheAspect) {
    // Covers shrinking, enlarging, uneven scales and a single source pixel; 100x50 to 64x64
    // shrinks one axis while it enlarges the other.
    const struct {
        int in_w, in_h, out_w, out_h;
    } sizes[] = {{256, 256, 64, 64}, {100, 50, 64, 64}, {50, 100, 64, 64}, {65, 64, 64, 64}, {7, 3, 20, 9}, {1, 1, 64, 64}};
    for (const auto& s : sizes) {
        const QImage out = lanczos_resize(test::solid(s.in_w, s.in_h, Qt::red), s.out_w, s.out_h);
        EXPECT_EQ(out.size(), QSize(s.out_w, s.out_h)) << s.in_w << "x" << s.in_h;
        EXPECT_EQ(out.format(), QImage::Format_RGBA8888);
    }
}

TEST(Lanczos, ConstantImageStaysConstant) {
    // The half-transparent colour shows whether colour and alpha both survive the filtering
    // unchanged.
    const QColor colours[] = {QColor(0, 120, 215, 255), QColor(255, 255, 255, 255), QColor(10, 200, 30, 128)};
    const QSize sizes[] = {{256, 256}, {100, 50}, {7, 3}};
    for (const QColor& colour : colours) {
        for (const QSize& in : sizes) {
            const QImage out = lanczos_resize(test::solid(in.width(), in.height(), colour), 64, 64);
            for (int y = 0; y < out.height(); ++y) {
                for (int x = 0; x < out.width(); ++x) {
                    // Border pixels count too: there part of the kernel falls outside the image,
                    // and without normalised weights they would come out darker.
                    ASSERT_EQ(out.pixelColor(x, y), colour) << x << "," << y << " from " << in.width() << "x"
                                                            << in.height();
                }
            }
        }
    }
}

TEST(Lanczos, DownscaleMatchesTheDirectSumOfTheFormula) {
    const struct {
        const char* name;
        QImage in;
        int out_w, out_h;
    } cases[] = {
        {"checker 256 to 64", checker(256, 256, 3), 64, 64},
        {"gradient 256 to 64", gradient(256, 256), 64, 64},
        {"checker 100x50 to 64x64", checker(100, 50, 5), 64, 64},
        {"gradient 100x50 to 64x64", gradient(100, 50), 64, 64},
    };
    // Corners and points near the border, where the kernel is cut off, together with points
    // further inside.
    const int points[][2] = {{0, 0}, {1, 0}, {63, 63}, {32, 17}, {5, 60}, {40, 2}, {63, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage out = lanczos_resize(c.in, c.out_w, c.out_h);
        for (const auto& p : points) {
            const QColor got = out.pixelColor(p[0], p[1]);
            const int channels[] = {got.red(), got.green(), got.blue()};
            for (int ch = 0; ch < 3; ++ch) {
                // Rounding to a whole channel value costs up to 0.5; the remaining 0.01 is for
                // floating-point error.
                EXPECT_NEAR(channels[ch], direct(c.in, c.out_w, c.out_h, p[0], p[1], ch), 0.51)
                    << "pixel " << p[0] << "," << p[1] << " channel " << ch;
            }
            EXPECT_EQ(got.alpha(), 255);
        }
    }
}

TEST(Lanczos, ShrinkingAFineCheckerAveragesItInsteadOfPickingPixels) {
    // Cells of one pixel shrunk by four: every output pixel sees both colours equally.
    const QImage out = lanczos_resize(checker(256, 256, 1), 64, 64);
    // Shrunk by four, the kernel reaches 12 source pixels, or 3 output pixels, to each side.
    // Starting at 8 and ending before 56 keeps it clear of the border, where the two colours need
    // not balance.
    for (int y = 8; y < 56; y += 7) {
        for (int x = 8; x < 56; x += 7) {
            const QColor c = out.pixelColor(x, y);
            EXPECT_NEAR(c.red(), (20 + 250) / 2, 2) << x << "," << y;
            EXPECT_NEAR(c.blue(), (200 + 10) / 2, 2) << x << "," << y;
        }
    }
}

TEST(Lanczos, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half fully transparent black: the edge pixels fade in alpha
    // but stay red; straight-alpha filtering would darken them.
    QImage in = test::solid(128, 128, QColor(0, 0, 0, 0));
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 64; ++x) in.setPixelColor(x, y, QColor(255, 0, 0, 255));
    }
    const QImage out = lanczos_resize(in, 64, 64);
    bool saw_partial = false;
    // The colour edge at source column 64 falls between output columns 31 and 32. The kernel
    // reaches 3 output pixels, so 28 to 35 holds the whole fade.
    for (int x = 28; x < 36; ++x) {
        const QColor c = out.pixelColor(x, 20);
        if (c.alpha() > 0 && c.alpha() < 255) saw_partial = true;
        // Pixels that are almost invisible are left out of the colour check.
        if (c.alpha() >= 8) {
            EXPECT_GE(c.red(), 250) << x;
            EXPECT_LE(c.green(), 2) << x;
        }
    }
    EXPECT_TRUE(saw_partial);
    // Far from the edge the kernel sees one half only, so both ends must come back exactly, the
    // transparent one without any colour.
    EXPECT_EQ(out.pixelColor(63, 20), QColor(0, 0, 0, 0));
    EXPECT_EQ(out.pixelColor(0, 20), QColor(255, 0, 0, 255));
}

TEST(Lanczos, NullSourceOrEmptySizeGivesNullImage) {
    EXPECT_TRUE(lanczos_resize(QImage(), 64, 64).isNull());
    EXPECT_TRUE(lanczos_resize(test::solid(4, 4, Qt::red), 0, 64).isNull());
}

}  // namespace
}  // namespace salvadex
