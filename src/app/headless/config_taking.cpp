/*
 * Tries to lock the configuration for a run and words the refusal when that fails. An exception
 * while making the owner means the lock could not even be tried properly; held() being false means
 * someone else has it.
 */
#include "app/headless/config_taking.h"

#include <exception>

#include "settings/path_text.h"

namespace salvadex::headless {

std::unique_ptr<ConfigOwner> take_config_for_run(const std::filesystem::path& config_file, std::string& refusal) {
    const std::string file_text = path_to_utf8(config_file);
    std::unique_ptr<ConfigOwner> owner;
    try {
        owner = std::make_unique<ConfigOwner>(config_file, ConfigOwner::Kind::tool);
    } catch (const std::exception& e) {
        refusal = "impossibile bloccare il file di configurazione " + file_text + ": " + e.what();
        return nullptr;
    }
    if (owner->held()) return owner;

    // Asked only after the lock was refused, to name who has it. The last branch serves a holder
    // whose kind is neither tool nor window.
    const ConfigOwner::Holder holder = owner->holder();
    if (holder.kind == ConfigOwner::Kind::tool) {
        refusal = "un backup di salvadex-backup è già in corso su questa configurazione (" + file_text + ").";
    } else if (holder.kind == ConfigOwner::Kind::window) {
        refusal = "Salvadex è aperto su questa configurazione (" + file_text + ") e farà il backup da sé.";
    } else {
        refusal = "la configurazione " + file_text + " è in uso da un altro programma Salvadex.";
    }
    return nullptr;
}

}  // namespace salvadex::headless
