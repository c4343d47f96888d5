// Fonts, colours and the style sheet that give the main window its look.
#pragma once

#include <QString>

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

// The looks of every control of the main window, for the given font family.
QString window_style_sheet(const QString& font_family);

// Selected text shows black on #bbbbbb in every control of the application.
void apply_selection_colours();

}  // namespace salvadex
