// The status line: shows the status text in one of four looks.
#pragma once

#include <QLabel>

namespace salvadex {

// info has no settings of its own, so it looks exactly like plain.
enum class StatusStyle { plain, success, error, info };

const char* status_style_name(StatusStyle style);

class StatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusLabel(const QString& text, QWidget* parent = nullptr);

    // Hides QLabel::setText so that the accessible name follows the status text.
    void setText(const QString& text);

    void set_status_style(StatusStyle style);
    StatusStyle status_style() const { return style_; }

signals:
    // Every status text written, in order, also when it repeats the current one.
    void status_written(const QString& text);

private:
    StatusStyle style_ = StatusStyle::plain;
};

}  // namespace salvadex
