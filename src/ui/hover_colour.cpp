#include "ui/hover_colour.h"

#include <QEvent>
#include <QStyle>

namespace salvadex {

void HoverColour::track(QWidget* widget) {
    widget->setProperty("hovered", false);
    widget->installEventFilter(new HoverColour(widget));
}

bool HoverColour::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        auto* widget = static_cast<QWidget*>(watched);
        widget->setProperty("hovered", event->type() == QEvent::Enter);
        // Style sheets read dynamic properties only when the widget is polished again.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
    return false;
}

}  // namespace salvadex
