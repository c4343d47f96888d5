/*
 * Sets a button's caption and accessible name together, at construction and at each later setText.
 */
#include "ui/caption_button.h"

namespace salvadex {

CaptionButton::CaptionButton(const QString& caption, QWidget* parent) : QPushButton(parent) {
    setText(caption);
}

void CaptionButton::setText(const QString& caption) {
    QPushButton::setText(caption);
    setAccessibleName(caption);
}

}  // namespace salvadex
