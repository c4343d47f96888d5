/*
 * Supplies the emoji font family name used on POSIX systems.
 */
#include "ui/window_styles.h"

namespace salvadex {

QString emoji_font_family() { return QStringLiteral("Noto Color Emoji"); }

}  // namespace salvadex
