/*
 * Turns one text family and the constants in colours into the look of the windows. The family is
 * first paired with the emoji family, then that list and the colours are filled into a style sheet
 * template. The sheet sets selection colours for line edits alone; other controls take theirs from
 * the application palette, which is changed in a separate step.
 */
#include "ui/window_styles.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>

#include <utility>

namespace salvadex {

// The font database needs the QApplication object, so this must not be called before that exists.
QString ui_font_family() {
    if (QFontDatabase::families().contains(QStringLiteral("Segoe UI"))) return QStringLiteral("Segoe UI");
    // The generic name asks for a kind of font, not for an installed one. QFontInfo tells which
    // family is really used for it, while QFont::family() would just hand back the requested name.
    QFont probe(QStringLiteral("sans-serif"));
    probe.setStyleHint(QFont::SansSerif);
    return QFontInfo(probe).family();
}

QStringList ui_font_families(const QString& font_family) { return {font_family, emoji_font_family()}; }

QString window_style_sheet(const QString& font_family) {
    // Selectors: #root is the main window, #recovery_window the recovery window, "section"/"button_row" frames hold the rows, and the
    // property "role" marks headings. The status line's look follows its "statusStyle". The main
    // and reset buttons change colour through "hovered", which they carry also while disabled.
    QString sheet = QStringLiteral(R"(
#root, #recovery_window, QFrame#section, QFrame#button_row { background-color: @window_bg; border: none; }
QLabel { font-family: @fonts; font-size: 10pt; background-color: @window_bg; }
QLabel#title_label { font-size: 18pt; font-weight: bold; }
QLabel[role="heading"] { font-weight: bold; color: black; }
QLabel#status_label[statusStyle="success"] { color: green; }
QLabel#status_label[statusStyle="error"] { color: red; }
QPushButton { font-family: @fonts; font-size: 10pt; color: black; background-color: @button_bg;
              border: none; padding: 4px 8px; }
QPushButton:hover { background-color: @button_hover; color: black; }
QPushButton:pressed { background-color: @button_pressed; color: black; }
QPushButton#main_btn { background-color: @main_bg; color: white; font-size: 12pt; font-weight: bold;
                       border: 0px; padding: 12px 30px; }
QPushButton#main_btn:disabled { color: white; }
QPushButton#main_btn[hovered="true"] { background-color: @main_hover; }
QPushButton#reset_btn { background-color: @reset_bg; color: white; font-size: 10pt; font-weight: bold;
                        border: 0px; padding: 8px 20px; }
QPushButton#reset_btn[hovered="true"] { background-color: @reset_hover; }
QLineEdit { font-family: @fonts; font-size: 10pt; padding: 4px 8px; background-color: white;
            border: 1px solid #a0a0a0; selection-color: black; selection-background-color: @selection_bg; }
QAbstractItemView { font-family: @fonts; font-size: 10pt; }
QProgressBar#progress_bar { background-color: @progress_trough; border: 0px; }
QProgressBar#progress_bar::chunk { background-color: @progress_bar; }
QFrame#separator { background-color: @separator; border: none; }
)");
    // Family names can hold spaces, so each one is quoted before joining: Segoe UI followed by a
    // family X gives "Segoe UI", "X".
    QStringList quoted;
    for (const QString& family : ui_font_families(font_family)) quoted << QLatin1Char('"') + family + QLatin1Char('"');
    // Every @name in the template needs a row here; one without a row would stay in the sheet as
    // literal text.
    const std::pair<const char*, QString> tokens[] = {
        {"@window_bg", colours::window_bg},       {"@fonts", quoted.join(QStringLiteral(", "))},
        {"@button_bg", colours::button_bg},       {"@button_hover", colours::button_hover},
        {"@button_pressed", colours::button_pressed}, {"@main_bg", colours::main_bg},
        {"@main_hover", colours::main_hover},     {"@reset_bg", colours::reset_bg},
        {"@reset_hover", colours::reset_hover},   {"@selection_bg", colours::selection_bg},
        {"@progress_trough", colours::progress_trough}, {"@progress_bar", colours::progress_bar},
        {"@separator", colours::separator},
    };
    // This is plain text replacement of all occurrences, so no token may be the beginning of
    // another: a token "@button" replaced first would leave "_bg" hanging behind the colour in
    // "@button_bg". The selector #progress_bar is untouched because tokens start with @.
    for (const auto& [token, value] : tokens) sheet.replace(QLatin1String(token), value);
    return sheet;
}

void apply_selection_colours() {
    QPalette palette = QApplication::palette();
    // Inactive is set as well, so that a selection keeps its colours when its window loses the
    // focus. The disabled group stays as it was.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(colours::selection_bg));
        palette.setColor(group, QPalette::HighlightedText, QColor(Qt::black));
    }
    QApplication::setPalette(palette);
}

}  // namespace salvadex
