// The drawn tray image, pixel by pixel where its shapes are defined.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include "desktop/fallback_tray_image.h"

namespace salvadex {
namespace {

// Comparisons with this cover the colour channels too, so a pixel of alpha 0 that still carries a
// colour does not match.
const QColor transparent(0, 0, 0, 0);
const QColor fill(0, 120, 215, 255);
const QColor outline(0, 90, 180, 255);
const QColor white(255, 255, 255, 255);

// One sampled pixel, with x counted from the left and y from the top; the text names the shape in
// a failure message.
struct PixelCase {
    const char* what;
    int x, y;
    QColor expected;
};

TEST(FallbackTrayImage, SizeAndFormat) {
    const QImage image = draw_fallback_tray_image();
    // The coordinates and loop limits in the other tests rest on this size.
    EXPECT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
}

TEST(FallbackTrayImage, PixelsOfEachShape) {
    const QImage image = draw_fallback_tray_image();
    // Many points sit in pairs on both sides of an edge, so a shape that is off by one pixel
    // fails: along row 32, x = 7 is outside, 8 and 9 are rim and 10 is fill. The arc's open
    // quarter is checked at the arc's own radius: (21,43) and (43,21) both lie about 15.6 from the
    // centre, yet only the first is white.
    const PixelCase cases[] = {
        {"top left corner", 0, 0, transparent},
        {"top right corner", 63, 0, transparent},
        {"bottom left corner", 0, 63, transparent},
        {"bottom right corner", 63, 63, transparent},
        {"outside the disc's box, diagonal", 12, 12, transparent},
        {"just outside the rim, left", 7, 32, transparent},
        {"just outside the rim, bottom", 32, 57, transparent},
        {"rim, left edge of the box", 8, 32, outline},
        {"rim, second pixel of its width", 9, 32, outline},
        {"rim, top", 32, 8, outline},
        {"rim, right edge of the box", 56, 32, outline},
        {"rim, bottom", 32, 56, outline},
        {"inside the rim, left", 10, 32, fill},
        {"disc centre", 32, 32, fill},
        {"between rim and arc, bottom", 32, 52, fill},
        {"arc at 6 o'clock, outer", 32, 48, white},
        {"arc at 6 o'clock, inner", 32, 46, white},
        {"inside the arc, below the centre", 32, 45, fill},
        {"arc at 9 o'clock, outer", 16, 32, white},
        {"arc at 9 o'clock, inner", 18, 32, white},
        {"arc at 12 o'clock, its end", 32, 17, white},
        {"arc at 7:30", 21, 43, white},
        {"open upper right quarter, 1:30", 43, 21, fill},
        {"open upper right quarter, near 12", 36, 17, fill},
        {"open upper right quarter, near 3", 47, 26, fill},
        {"arrowhead, left side top corner", 44, 24, white},
        {"arrowhead, inside", 47, 30, white},
        {"arrowhead, tip", 52, 32, white},
        {"arrowhead, left side bottom corner", 44, 40, white},
        {"beside the arrowhead's upper edge", 50, 27, fill},
        {"right of the tip", 53, 32, fill},
        {"left of the arrowhead's base", 43, 38, fill},
    };
    for (const PixelCase& c : cases) {
        EXPECT_EQ(image.pixelColor(c.x, c.y), c.expected) << c.what << " (" << c.x << "," << c.y << ")";
    }
}

TEST(FallbackTrayImage, OnlyTheFourColoursAndASymmetricDisc) {
    const QImage image = draw_fallback_tray_image();
    int outline_pixels = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QColor c = image.pixelColor(x, y);
            // An exact match leaves no room for smoothed edges, whose blended colours would be
            // none of the four. The assertion ends the test at the first stray pixel instead of
            // reporting thousands.
            ASSERT_TRUE(c == transparent || c == fill || c == outline || c == white) << x << "," << y;
            if (c == outline) ++outline_pixels;
        }
    }
    // The ring's area is about 2 * pi * 23 * 2 = 289 pixels, so 200 leaves room for how the circle
    // is rasterised.
    EXPECT_GT(outline_pixels, 200) << "a ring two pixels wide around a circle of radius about 24";
    // The disc reaches equally far in all four directions from pixel (32, 32).
    for (int y = 1; y < 64; ++y) {
        for (int x = 1; x < 64; ++x) {
            const bool here = image.pixelColor(x, y).alpha() != 0;
            // Mirroring about 32 sends x to 64 - x: 8 pairs with 56, and 32 with itself. Index 0
            // would land on 64, outside the image, hence the loops from 1.
            EXPECT_EQ(here, image.pixelColor(64 - x, y).alpha() != 0) << x << "," << y;
            EXPECT_EQ(here, image.pixelColor(x, 64 - y).alpha() != 0) << x << "," << y;
        }
    }
    // Row 0 and column 0 have no mirror partner in the image, so they are checked on their own and
    // must be empty.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(image.pixelColor(0, i).alpha(), 0);
        EXPECT_EQ(image.pixelColor(i, 0).alpha(), 0);
    }
}

}  // namespace
}  // namespace salvadex
