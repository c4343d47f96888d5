// The source and destination folder fields: filled from the record at start-up, stored at every
// later change, and set through the folder choosers.
#pragma once

#include <functional>

#include <QLineEdit>

#include "settings/config_store.h"
#include "ui/dialogs.h"

namespace salvadex {

class FolderFields {
public:
    struct Hooks {
        std::function<bool()> startup_var;         // the start-with-Windows flag
        std::function<void()> monitoring_restart;  // applied after a save that names an existing source
        // The destination chooser gave a folder, the one in the field or another (called before
        // the save). Typing calls nothing: a path typed away and back changes nothing.
        std::function<void(const QString& chosen)> destination_chosen;
    };

    FolderFields(QLineEdit* source, QLineEdit* dest, ConfigStore& config, Dialogs& dialogs, Hooks hooks);

    // Fills both fields from the record, and only then starts saving on every change.
    void load_ui_config();
    // The save-on-change.
    void save_ui_config();

    void browse_source();
    void browse_destination();

private:
    void browse(QLineEdit* field, const QString& title);

    QLineEdit* source_;
    QLineEdit* dest_;
    ConfigStore& config_;
    Dialogs& dialogs_;
    Hooks hooks_;
};

}  // namespace salvadex
