// The recovery window's texts, and how it writes sizes and times.
#pragma once

#include <cstdint>

#include <QString>

namespace salvadex {

namespace recovery_captions {
// U+FE0F asks for the colour form of the symbol before it. These literals are read with
// QString::fromUtf8, so they must be compiled as UTF-8.
inline constexpr const char* open_button = "\U0001F5C2\uFE0F Recupera file";
inline constexpr const char* tray_entry = "Recupera file";
inline constexpr const char* window_title = "Salvadex - Recupera file";
inline constexpr const char* folders_heading = "Cartelle di backup";
// Appended directly to the time, hence the leading space: "18/12/2026 01:14:05 (attuale)".
inline constexpr const char* current_mark = " (attuale)";
inline constexpr const char* content_heading = "Contenuto della cartella scelta";
inline constexpr const char* search_heading = "Cerca";
// Serves as both the placeholder and the accessible name of the search field.
inline constexpr const char* search_placeholder = "Cerca in tutti i backup";
inline constexpr const char* search_button = "\U0001F50D Cerca";
// The accessible name of the results table, which has no visible heading of its own.
inline constexpr const char* results_list = "Risultati della ricerca";
// Used twice, as the visible heading and as the accessible name of the version table.
inline constexpr const char* versions_heading = "Versioni del file scelto";
inline constexpr const char* recover = "Recupera";
inline constexpr const char* recover_into = "Recupera in\u2026";
inline constexpr const char* open_copy = "Apri una copia";
inline constexpr const char* stop = "\u23F9\uFE0F Ferma";
inline constexpr const char* progress = "Avanzamento";
inline constexpr const char* column_name = "Nome";
inline constexpr const char* column_size = "Dimensione";
inline constexpr const char* column_modified = "Modificato";
inline constexpr const char* column_path = "Percorso";
// Column title in both the results table and the version table.
inline constexpr const char* column_folders = "Cartelle di backup";
inline constexpr const char* column_version = "Versione";
inline constexpr const char* chooser_title = "Seleziona la cartella in cui recuperare";
// Shown when the window was given no backend.
inline constexpr const char* unavailable = "Recupero non disponibile";
inline constexpr const char* no_backups = "Nessuna cartella di backup";
inline constexpr const char* loading = "Lettura delle cartelle di backup...";
// The count is filled in with QString::arg, so this text and the two below must keep their %1.
inline constexpr const char* searching = "Ricerca in corso... %1 trovati";
inline constexpr const char* search_done = "Ricerca completata: %1 trovati";
inline constexpr const char* search_stopped = "Ricerca interrotta: %1 trovati";
inline constexpr const char* nothing_found = "Nessun file trovato";
inline constexpr const char* recovering = "Recupero in corso...";
inline constexpr const char* copying = "Copia in corso...";
inline constexpr const char* copy_opened = "Copia aperta: %1";
inline constexpr const char* copy_not_opened = "Nessun programma ha aperto la copia: %1";
inline constexpr const char* version_row = "Versione %1";
// %1 is the time of the version's newest folder, %2 the number of backup folders that hold it:
// "18/12/2026 01:14:05 (3 backup)".
inline constexpr const char* version_folders = "%1 (%2 backup)";
// %1 is the exception's message, or "?" when what was thrown is not a std::exception.
inline constexpr const char* unexpected = "Errore inatteso: %1";
}  // namespace recovery_captions

// "12.345 byte", as the user reads it in the lists.
QString size_text(std::uint64_t bytes);
// Local time as "18/12/2026 01:14:05".
QString time_text(std::int64_t seconds_since_epoch);

}  // namespace salvadex
