// A push button whose accessible name always equals its caption.
#pragma once

#include <QPushButton>

namespace salvadex {

class CaptionButton : public QPushButton {
public:
    explicit CaptionButton(const QString& caption, QWidget* parent = nullptr);
    // Hides QPushButton::setText so that every caption change through this type also renames
    // the button for assistive technology.
    void setText(const QString& caption);
};

}  // namespace salvadex
