/*
 * Shows each message in a box built by make_box and run by show_modal, so callers block until the
 * user answers. Yes/no questions are reduced to a bool and the folder chooser to an optional path.
 */
#include "ui/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>

namespace salvadex {

namespace {

// Modal until the user answers; the button that closed the box, or none.
QMessageBox::StandardButton show_modal(QMessageBox& box) {
    if (box.exec() == -1) return QMessageBox::NoButton;
    return box.standardButton(box.clickedButton());
}

}  // namespace

std::unique_ptr<QMessageBox> QtDialogs::make_box(QMessageBox::Icon icon, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButtons buttons) const {
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent_.data());
    box->setTextFormat(Qt::PlainText);
    return box;
}

void QtDialogs::warning(const QString& title, const QString& text) {
    // The temporary box lives until the end of this statement, so it outlasts the modal loop.
    show_modal(*make_box(QMessageBox::Warning, title, text, QMessageBox::Ok));
}

void QtDialogs::error(const QString& title, const QString& text) {
    show_modal(*make_box(QMessageBox::Critical, title, text, QMessageBox::Ok));
}

void QtDialogs::info(const QString& title, const QString& text) {
    show_modal(*make_box(QMessageBox::Information, title, text, QMessageBox::Ok));
}

bool QtDialogs::ask_yes_no(const QString& title, const QString& text) {
    const auto box = make_box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    // Anything but a clicked Yes counts as no, including the NoButton that show_modal can return.
    return show_modal(*box) == QMessageBox::Yes;
}

bool QtDialogs::ask_yes_no_warning(const QString& title, const QString& text) {
    const auto box = make_box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No);
    return show_modal(*box) == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::choose_folder(const QString& title) {
    const QString chosen = QFileDialog::getExistingDirectory(parent_, title, QString());
    // Qt returns an empty string when the user cancels.
    if (chosen.isEmpty()) return std::nullopt;
    // Qt's paths use '/'; on Windows "C:/Dati" becomes "C:\Dati".
    return QDir::toNativeSeparators(chosen);
}

}  // namespace salvadex
