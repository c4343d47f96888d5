// The platform's own message boxes and folder chooser, modal over the main window.
#pragma once

#include <memory>

#include <QMessageBox>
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
    bool ask_yes_no_warning(const QString& title, const QString& text) override;
    std::optional<QString> choose_folder(const QString& title) override;

    // The box every message above is shown in, built but not yet shown. Its text is plain
    // text: messages carry file and folder names, which must never be read as markup.
    std::unique_ptr<QMessageBox> make_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons) const;

private:
    QPointer<QWidget> parent_;
};

}  // namespace salvadex
