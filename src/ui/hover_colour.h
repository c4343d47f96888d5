// Marks a widget "hovered" while the pointer is over it, enabled or not, so that the style
// sheet can change its background on entering and leaving (a disabled widget gets no :hover).
#pragma once

#include <QObject>
#include <QWidget>

namespace salvadex {

class HoverColour : public QObject {
public:
    // Installs itself on the widget, which owns it.
    static void track(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace salvadex
