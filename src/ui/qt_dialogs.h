// The platform's own message boxes and folder chooser, modal over the main window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/dialogs.h"

namespace salvadex {

class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}

    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    void info(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> choose_folder(const QString& title) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace salvadex
