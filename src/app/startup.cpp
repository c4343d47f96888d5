// Start at login: the switch of the window's settings row, its entry in the platform's place for
// programs started at logon (desktop/autostart.h), and the stored flag that follows it.
#include <filesystem>
#include <string>
#include <system_error>

#include "app/salvadex_app.h"
#include "desktop/autostart.h"
#include "schedule/stored_run_state.h"

namespace salvadex {

namespace {

const char* true_false(bool value) { return value ? "True" : "False"; }

// Going through u8string makes the path read the bytes as UTF-8; a plain string would be taken in
// the platform's narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path native_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::string SalvadexApp::get_startup_key_path() const { return autostart_key_path(); }

std::string SalvadexApp::get_app_name() const { return "Salvadex"; }

// A path given in the options wins over that of the running program. Both the written entry and
// the check of an existing one use this result, so they agree on the program meant.
std::string SalvadexApp::get_app_path() const {
    return options_.exe_path ? *options_.exe_path : running_executable_path();
}

// On means a non-empty text entry whose command names this program. An entry of another kind, or
// one for another path, counts as off, so toggle_startup then takes the enabling branch. A failed
// read is logged and also counts as off.
bool SalvadexApp::is_startup_enabled() {
    try {
        const AutostartValue value = read_autostart_value(get_startup_key_path(), get_app_name());
        if (value.kind == AutostartValue::Kind::missing) return false;
        return value.kind == AutostartValue::Kind::text && !value.text.empty() &&
               _is_valid_startup_path(value.text);
    } catch (const std::exception& e) {
        log(std::string("Errore nel controllare l'avvio automatico: ") + e.what());
        return false;
    }
}

bool SalvadexApp::_is_valid_startup_path(const std::string& data) const {
    try {
        // An entry that cannot be judged counts as not ours: whatever is thrown here becomes
        // false.
        return autostart_command_names(data, get_app_path());
    } catch (...) {
        return false;
    }
}

bool SalvadexApp::enable_startup() {
    try {
        const std::string app_path = get_app_path();
        const std::string data = autostart_command_for(app_path);
        std::error_code ec;
        // With the error code this call does not throw: a path that cannot be examined gives false
        // and is refused like a missing one, before anything is written.
        if (!std::filesystem::exists(native_path(app_path), ec)) {
            log("Errore: il percorso dell'applicazione non esiste: " + app_path);
            return false;
        }
        write_autostart_value(get_startup_key_path(), get_app_name(), data);
        log("Avvio automatico abilitato: " + data);
        return true;
    } catch (const std::exception& e) {
        log(std::string("Errore nell'abilitare l'avvio automatico: ") + e.what());
        return false;
    }
}

bool SalvadexApp::disable_startup() {
    try {
        // Nothing to delete (no entry, no place at all) is success, without a line.
        if (delete_autostart_value(get_startup_key_path(), get_app_name())) {
            log("Avvio automatico disabilitato");
        }
        return true;
    } catch (const std::exception& e) {
        log(std::string("Errore nel disabilitare l'avvio automatico: ") + e.what());
        return false;
    }
}

void SalvadexApp::toggle_startup() {
    try {
        // The entry decides which way the switch goes, never the caption or the stored flag.
        if (is_startup_enabled()) {
            if (disable_startup()) {
                // The box first: while it is up the button still shows the old state.
                dialogs_->info(QStringLiteral("Avvio Automatico"),
                               QStringLiteral("Avvio automatico con Windows disabilitato!"));
                // Caption and stored flag change only after the entry has been removed; when
                // disable_startup returns false, both keep their old values.
                show_startup_state(false);
                config_->set("startup_enabled", false);
                config_->save_config();
            } else {
                dialogs_->error(QStringLiteral("Errore"),
                                QStringLiteral("Impossibile disabilitare l'avvio automatico"));
            }
        } else {
            if (enable_startup()) {
                dialogs_->info(QStringLiteral("Avvio Automatico"),
                               QStringLiteral("Avvio automatico con Windows abilitato!"));
                show_startup_state(true);
                config_->set("startup_enabled", true);
                config_->save_config();
            } else {
                dialogs_->error(QStringLiteral("Errore"),
                                QStringLiteral("Impossibile abilitare l'avvio automatico.\n"
                                               "Verifica i permessi di amministratore."));
            }
        }
    } catch (const std::exception& e) {
        // Failures to write or delete the entry have already become false and have their own boxes
        // above; this catches what the later steps throw, such as saving the configuration.
        log(std::string("Errore nel toggle startup: ") + e.what());
        dialogs_->error(QStringLiteral("Errore"),
                        QStringLiteral("Errore imprevisto: ") + QString::fromStdString(e.what()));
    }
}

// The entry wins over the stored flag, and the configuration is saved only when they differ. With
// the flag stored as true and no entry, the log line reads config=True, registry=False, false is
// stored and the button shows off.
void SalvadexApp::load_startup_state() {
    try {
        const bool registered = is_startup_enabled();
        const bool stored = stored_flag(*config_, "startup_enabled");
        if (registered != stored) {
            log(std::string("Sincronizzazione startup: config=") + true_false(stored) +
                ", registry=" + true_false(registered));
            config_->set("startup_enabled", registered);
            config_->save_config();
        }
        show_startup_state(registered);
    } catch (const std::exception& e) {
        log(std::string("Errore nel caricare lo stato startup: ") + e.what());
        // Without a usable result from the steps above, the button falls back on the flag as the
        // configuration now holds it.
        show_startup_state(stored_flag(*config_, "startup_enabled"));
    }
}

// Sets the field and the caption together so that they cannot disagree. It leaves the
// configuration alone: storing the flag is up to the caller.
void SalvadexApp::show_startup_state(bool on) {
    startup_var_ = on;
    root_->startup_btn->setText(QString::fromUtf8(on ? captions::startup_on : captions::startup_off));
}

}  // namespace salvadex
