/*
 * Turns the command line into an Arguments record and holds the Italian help text. The parser goes
 * through the words once, keeping the command and the two folder options in optionals, so that
 * "not given" stays distinct from "given as empty"; the checks that need the whole line come after
 * the loop. The first mistake found is the one kept in error. Callers must look at error before
 * mode, since a refused line leaves mode at its default.
 */
#include "app/headless/arguments.h"

#include <optional>

namespace salvadex::headless {

Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments parsed;
    std::optional<Mode> mode;
    std::optional<std::string> from, into;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends the parse at once and drops an earlier error, so "--foo --help" shows the
        // help. On a line with no error so far, a --help that stands as a value is taken as one:
        // "--cerca --help" searches for that text.
        if (arg == "--help" || arg == "-h") {
            parsed.mode = Mode::help;
            parsed.error.clear();
            return parsed;
        }
        if (!parsed.error.empty()) continue;  // a later --help still wins
        const bool command = arg == "--incrementale" || arg == "--versioni" || arg == "--cerca" || arg == "--recupera";
        // One command per line, and the same one twice is refused too: "--cerca a --versioni b"
        // fails at --versioni, before its value is read.
        if (command && mode) {
            parsed.error = "opzione ripetuta o in conflitto: " + arg;
            continue;
        }
        if (arg == "--incrementale") {
            mode = Mode::incremental;
            continue;
        }
        const bool takes_value = command || arg == "--da" || arg == "--in";
        if (!takes_value) {
            parsed.error = "opzione sconosciuta: " + arg;
            continue;
        }
        // The value is whatever word comes next, even one that starts with dashes; only the end of
        // the line counts as a missing value.
        if (i + 1 >= args.size()) {
            parsed.error = "manca il valore di " + arg;
            continue;
        }
        const std::string& value = args[++i];
        // A second command was refused above, so only a --da or --in whose optional is already
        // filled reaches the last branch. An empty value fills it too: --da "" and then --da x is
        // a repeat.
        if (arg == "--versioni") mode = Mode::versions, parsed.target = value;
        else if (arg == "--cerca") mode = Mode::search, parsed.target = value;
        else if (arg == "--recupera") mode = Mode::recover, parsed.target = value;
        else if (arg == "--da" && !from) from = value;
        else if (arg == "--in" && !into) into = value;
        else parsed.error = "opzione ripetuta: " + arg;
    }
    // Checked after the loop so that the order of the options is free: "--da X --recupera P" is
    // accepted. An unset mode also differs from recover, so --in without any command is refused;
    // with both options given the message names --da.
    if (parsed.error.empty() && (from || into) && mode != Mode::recover)
        parsed.error = std::string(from ? "--da" : "--in") + " vale solo con --recupera";
    // In the record an empty into stands for an absent option (see value_or below), so an explicit
    // empty one must be refused while the two can still be told apart.
    if (parsed.error.empty() && into && into->empty()) parsed.error = "--in vuole una cartella";
    // Without a command the default new_folder stays, so an empty command line means a full new
    // backup.
    if (parsed.error.empty() && mode) parsed.mode = *mode;
    parsed.from = from.value_or("");
    parsed.into = into.value_or("");
    return parsed;
}

// Returns a string literal, valid for the whole run. The exit codes it lists must stay in step
// with the kExit constants.
const char* usage_text() {
    return "Uso: salvadex-backup [--incrementale]\n"
           "     salvadex-backup --versioni PERCORSO\n"
           "     salvadex-backup --cerca TESTO\n"
           "     salvadex-backup --recupera PERCORSO [--da backup_AAAAMMGG_HHMMSS] [--in CARTELLA]\n"
           "\n"
           "Esegue un solo backup con la configurazione salvata da Salvadex (le stesse cartelle\n"
           "sorgente e destinazione e lo stesso file backup_config.json), senza finestra, oppure\n"
           "recupera file dalle cartelle di backup.\n"
           "\n"
           "  (nessuna opzione)  come il pulsante \"Avvia Backup\": crea una nuova cartella di\n"
           "                     backup con una copia completa della sorgente\n"
           "  --incrementale     come il conto alla rovescia: aggiorna la cartella di backup\n"
           "                     corrente, o ne crea una nuova se l'intervallo scelto è trascorso\n"
           "  --versioni PERCORSO\n"
           "                     una riga per ogni cartella di backup che contiene PERCORSO, dalla\n"
           "                     più recente: nome della cartella, dimensione e data di modifica,\n"
           "                     separati da tabulazioni\n"
           "  --cerca TESTO      cerca TESTO nei nomi, senza distinguere maiuscole e minuscole, in\n"
           "                     tutte le cartelle di backup: una riga per percorso trovato, poi una\n"
           "                     tabulazione e le cartelle che lo contengono, dalla più recente\n"
           "  --recupera PERCORSO\n"
           "                     recupera un file o una cartella al suo posto nella sorgente, dalla\n"
           "                     cartella di backup più recente che lo contiene; non cancella e non\n"
           "                     sovrascrive nulla: se al suo posto c'è un file diverso, quello\n"
           "                     recuperato va accanto come \"nome (backup AAAA-MM-GG HH.MM.SS).est\"\n"
           "  --da CARTELLA_DI_BACKUP\n"
           "                     con --recupera: da quella cartella di backup (backup_AAAAMMGG_HHMMSS)\n"
           "  --in CARTELLA      con --recupera: dentro CARTELLA, con il suo nome, invece che al suo posto\n"
           "  -h, --help         mostra questo aiuto\n"
           "\n"
           "PERCORSO è relativo alla cartella sorgente, o assoluto al suo interno. Il recupero non\n"
           "blocca la configurazione: funziona anche mentre Salvadex è aperto.\n"
           "\n"
           "Ctrl+C ferma il backup o il recupero tra un elemento e l'altro (un secondo Ctrl+C lo\n"
           "interrompe subito).\n"
           "\n"
           "Codici di uscita:\n"
           "  0  backup completato; --versioni, --cerca: trovato; --recupera: tutto recuperato o già presente\n"
           "  1  backup non riuscito o fermato; --versioni, --cerca: nessuna cartella o nessun elemento\n"
           "     trovato; --recupera: un elemento non recuperato, o recupero fermato\n"
           "  2  configurazione non valida, opzioni non valide, percorso fuori dalla sorgente (come ../x),\n"
           "     nessuna cartella di backup lo contiene, --da non indica una cartella di backup di questa\n"
           "     destinazione: nulla è stato fatto\n";
}

}  // namespace salvadex::headless
