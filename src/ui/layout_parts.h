// The pieces the program's windows are built from, so that every window shows them alike.
#pragma once

#include <initializer_list>

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace salvadex {

// A plain-text label named for assistive technology by its text.
QLabel* make_label(const char* text, QWidget* parent);
// A section heading: bold, aligned left.
QLabel* make_heading(const char* text, QWidget* parent);
// A frame holding a section, in the window's background.
QFrame* make_section(QWidget* parent);
// A line 1 px high between sections.
QFrame* make_separator(QWidget* parent);
// Buttons side by side, 20 px apart, keeping their natural width at the left edge.
QFrame* make_button_row(std::initializer_list<QPushButton*> buttons, QWidget* parent);

}  // namespace salvadex
