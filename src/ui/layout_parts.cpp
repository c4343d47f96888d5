/*
 * Builds the labels, frames and button rows of a window. Each part is created under the given
 * parent, which then owns it, and carries an object name or a "role" property by which a style
 * sheet can select it.
 */
#include "ui/layout_parts.h"

#include <QHBoxLayout>

namespace salvadex {

QLabel* make_label(const char* text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Never markup: a label shows its text exactly as written.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromUtf8(text));
    // Taken once from the text: code that changes the label later has to set the accessible name
    // again.
    label->setAccessibleName(label->text());
    return label;
}

QLabel* make_heading(const char* text, QWidget* parent) {
    QLabel* heading = make_label(text, parent);
    heading->setProperty("role", QStringLiteral("heading"));
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return heading;
}

QFrame* make_section(QWidget* parent) {
    auto* section = new QFrame(parent);
    section->setObjectName(QStringLiteral("section"));
    section->setFrameShape(QFrame::NoFrame);
    return section;
}

QFrame* make_separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("separator"));
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    return line;
}

QFrame* make_button_row(std::initializer_list<QPushButton*> buttons, QWidget* parent) {
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("button_row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    for (QPushButton* button : buttons) {
        // The row becomes the owner, so the buttons are deleted with it, whatever parent they had
        // before.
        button->setParent(row);
        layout->addWidget(button);
    }
    return row;
}

}  // namespace salvadex
