/*
 * Ties two text fields to the stored record. Once load_ui_config has filled and connected them, a
 * change of text, typed or chosen, leads to save_ui_config, which stores both folders and may
 * restart monitoring.
 */
#include "ui/folder_fields.h"

#include "ui/guarded_call.h"
#include "ui/path_text.h"

namespace salvadex {

FolderFields::FolderFields(QLineEdit* source, QLineEdit* dest, ConfigStore& config, Dialogs& dialogs,
                           Hooks hooks)
    : source_(source), dest_(dest), config_(config), dialogs_(dialogs), hooks_(std::move(hooks)) {}

// Meant to be called once: a second call would connect the signals again and save twice for each
// change.
void FolderFields::load_ui_config() {
    source_->setText(QString::fromStdString(stored_text(config_, "source_folder")));
    dest_->setText(QString::fromStdString(stored_text(config_, "destination_folder")));
    // Connected only now, so that filling the fields above saved nothing.
    const auto save = guarded("Errore nel salvataggio delle cartelle", [this] { save_ui_config(); });
    QObject::connect(source_, &QLineEdit::textChanged, source_, save);
    QObject::connect(dest_, &QLineEdit::textChanged, dest_, save);
}

void FolderFields::save_ui_config() {
    const QString source = source_->text();
    const QString dest = dest_->text();
    // Asked before the lock is taken, so the hook does not run while the record is held.
    const bool startup = hooks_.startup_var && hooks_.startup_var();
    config_.with_lock([&](Json& record) {
        record["source_folder"] = source.toStdString();
        record["destination_folder"] = dest.toStdString();
        record["startup_enabled"] = startup;
        return 0;
    });
    config_.save_config();
    // Typing saves at each keystroke, but a half-typed source that does not exist restarts
    // nothing.
    if (!source.isEmpty() && !dest.isEmpty() && path_exists(source) && hooks_.monitoring_restart) {
        hooks_.monitoring_restart();
    }
}

void FolderFields::browse_source() {
    browse(source_, QStringLiteral("Seleziona Cartella da Fare il Backup"));
}

void FolderFields::browse_destination() {
    browse(dest_, QStringLiteral("Seleziona Cartella Destinazione"));
}

void FolderFields::browse(QLineEdit* field, const QString& title) {
    const std::optional<QString> chosen = dialogs_.choose_folder(title);
    if (!chosen) return;
    if (field == dest_ && hooks_.destination_chosen) hooks_.destination_chosen(*chosen);
    // Writing the same text again is still a write: it saves once, like any other choice.
    if (field->text() == *chosen) {
        save_ui_config();
    } else {
        field->setText(*chosen);
    }
}

}  // namespace salvadex
