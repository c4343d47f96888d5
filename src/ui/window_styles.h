// Fonts, colours and the style sheet that give the main window its look.
#pragma once

#include <QString>
#include <QStringList>

namespace salvadex {

namespace colours {
inline constexpr const char* window_bg = "#f0f0f0";
inline constexpr const char* button_bg = "#cccccc";
inline constexpr const char* button_hover = "#bbbbbb";
inline constexpr const char* button_pressed = "#aaaaaa";
inline constexpr const char* main_bg = "#28a745";
inline constexpr const char* main_hover = "#218838";
inline constexpr const char* reset_bg = "#dc3545";
inline constexpr const char* reset_hover = "#c82333";
inline constexpr const char* progress_bar = "#4CAF50";
inline constexpr const char* progress_trough = "#E0E0E0";
inline constexpr const char* separator = "#d0d0d0";
inline constexpr const char* selection_bg = "#bbbbbb";
}  // namespace colours

// "Segoe UI" where it is installed, otherwise the platform's sans-serif family.
QString ui_font_family();

// The platform's colour emoji family. Named in every font of the window right after the text
// family, so that emoji come from it before any other font that has them (a monochrome symbol
// font installed beside it would otherwise draw them black and white). One file per platform.
QString emoji_font_family();

// The families of every font of the window: the given text family, then the emoji family.
QStringList ui_font_families(const QString& font_family);

// The looks of every control of the program's windows, for the given text family.
QString window_style_sheet(const QString& font_family);

// Selected text shows black on #bbbbbb in every control of the application.
void apply_selection_colours();

}  // namespace salvadex
