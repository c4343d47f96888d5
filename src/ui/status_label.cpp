#include "ui/status_label.h"

#include <QStyle>

namespace salvadex {

const char* status_style_name(StatusStyle style) {
    switch (style) {
        case StatusStyle::plain: return "plain";
        case StatusStyle::success: return "success";
        case StatusStyle::error: return "error";
        case StatusStyle::info: return "info";
    }
    return "plain";
}

StatusLabel::StatusLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("status_label"));
    // The status shows file and folder names: "<b>x</b>.txt" must appear as typed, not as markup.
    setTextFormat(Qt::PlainText);
    setProperty("statusStyle", QString::fromLatin1(status_style_name(style_)));
    setText(text);
}

void StatusLabel::setText(const QString& text) {
    QLabel::setText(text);
    setAccessibleName(text);
    emit status_written(text);
}

void StatusLabel::set_status_style(StatusStyle style) {
    style_ = style;
    setProperty("statusStyle", QString::fromLatin1(status_style_name(style)));
    // A style sheet reads dynamic properties only when the widget is polished again.
    this->style()->unpolish(this);
    this->style()->polish(this);
    update();
}

}  // namespace salvadex
