#include "app/headless/arguments.h"

namespace salvadex::headless {

Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments parsed;
    bool incremental = false;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            parsed.mode = Mode::help;
            return parsed;
        }
        if (arg == "--incrementale" && !incremental) {
            incremental = true;
            continue;
        }
        parsed.error = arg == "--incrementale" ? "opzione ripetuta: " + arg : "opzione sconosciuta: " + arg;
    }
    if (parsed.error.empty() && incremental) parsed.mode = Mode::incremental;
    return parsed;
}

const char* usage_text() {
    return "Uso: salvadex-backup [--incrementale]\n"
           "\n"
           "Esegue un solo backup con la configurazione salvata da Salvadex (le stesse cartelle\n"
           "sorgente e destinazione e lo stesso file backup_config.json), senza finestra.\n"
           "\n"
           "  (nessuna opzione)  come il pulsante \"Avvia Backup\": crea una nuova cartella di\n"
           "                     backup con una copia completa della sorgente\n"
           "  --incrementale     come il conto alla rovescia: aggiorna la cartella di backup\n"
           "                     corrente, o ne crea una nuova se l'intervallo scelto è trascorso\n"
           "  -h, --help         mostra questo aiuto\n"
           "\n"
           "Ctrl+C ferma il backup tra un elemento e l'altro (un secondo Ctrl+C lo interrompe subito).\n"
           "\n"
           "Codici di uscita:\n"
           "  0  backup completato\n"
           "  1  backup non riuscito o fermato\n"
           "  2  configurazione non valida: nessun backup eseguito\n";
}

}  // namespace salvadex::headless
