#include "desktop/fallback_tray_image.h"

#include <cmath>
#include <numbers>

#include <QColor>

namespace salvadex {

namespace {

// Coordinates name pixels (x to the right, y downwards); a box (left, top, right, bottom)
// includes its right column and bottom row, so a circle in box (l, t, r, b) reaches from the
// far edge of pixel l to the far edge of pixel r.
struct Circle {
    double cx;
    double cy;
    double radius;  // to the outer edge of the box's border pixels
};

Circle circle_in_box(int left, int top, int right, int bottom) {
    return {(left + right) / 2.0, (top + bottom) / 2.0, (right - left) / 2.0 + 0.5};
}

double distance_squared(const Circle& c, int x, int y) {
    const double dx = x - c.cx;
    const double dy = y - c.cy;
    return dx * dx + dy * dy;
}

bool within(const Circle& c, int x, int y, double radius) { return distance_squared(c, x, y) <= radius * radius; }

// Degrees from the 3 o'clock direction, clockwise on the screen, in [0, 360).
double clockwise_angle(const Circle& c, int x, int y) {
    const double a = std::atan2(y - c.cy, x - c.cx) * 180.0 / std::numbers::pi;
    return a < 0 ? a + 360.0 : a;
}

struct Point {
    double x;
    double y;
};

double cross(Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// Inside or on the border of the triangle, whatever the order of its corners.
bool in_triangle(Point a, Point b, Point c, Point p) {
    const double d1 = cross(a, b, p);
    const double d2 = cross(b, c, p);
    const double d3 = cross(c, a, p);
    const bool has_negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool has_positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(has_negative && has_positive);
}

}  // namespace

QImage draw_fallback_tray_image() {
    const QColor transparent(0, 0, 0, 0);
    const QColor disc_fill(0, 120, 215, 255);
    const QColor disc_outline(0, 90, 180, 255);
    const QColor white(255, 255, 255, 255);
    constexpr double outline_width = 2.0;
    constexpr double arc_width = 3.0;
    constexpr double arc_end = 270.0;

    QImage image(tray_image_size, tray_image_size, QImage::Format_RGBA8888);
    image.fill(transparent);

    const Circle disc = circle_in_box(8, 8, 56, 56);
    const Circle arc = circle_in_box(16, 16, 48, 48);
    const Point tip_a{44, 24};
    const Point tip_b{52, 32};
    const Point tip_c{44, 40};

    for (int y = 0; y < tray_image_size; ++y) {
        for (int x = 0; x < tray_image_size; ++x) {
            // Later shapes cover earlier ones: disc, arc, arrowhead.
            if (within(disc, x, y, disc.radius)) {
                image.setPixelColor(x, y, within(disc, x, y, disc.radius - outline_width) ? disc_fill : disc_outline);
            }
            if (within(arc, x, y, arc.radius) && !within(arc, x, y, arc.radius - arc_width) &&
                clockwise_angle(arc, x, y) <= arc_end + 1e-9) {  // 12 o'clock itself belongs
                image.setPixelColor(x, y, white);
            }
            if (in_triangle(tip_a, tip_b, tip_c, Point{static_cast<double>(x), static_cast<double>(y)})) {
                image.setPixelColor(x, y, white);
            }
        }
    }
    return image;
}

}  // namespace salvadex
