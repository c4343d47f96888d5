#include "ui/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace salvadex {

void QtDialogs::warning(const QString& title, const QString& text) {
    QMessageBox::warning(parent_, title, text);
}

void QtDialogs::error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

void QtDialogs::info(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text);
}

bool QtDialogs::ask_yes_no(const QString& title, const QString& text) {
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> QtDialogs::choose_folder(const QString& title) {
    const QString chosen = QFileDialog::getExistingDirectory(parent_, title, QString());
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

}  // namespace salvadex
