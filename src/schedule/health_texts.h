// What the tray's tooltip, the failure notices and the status line say about the state of the
// backups. Local wall-clock time throughout, as the rest of the program shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/date_time.h"

namespace salvadex::health_texts {

inline constexpr const char* all_clear = "Backup di nuovo riuscito";

// "Salvadex - ultimo backup riuscito: oggi alle 14:05" (or "ieri alle", or "il 12/12/2026 alle"),
// "Salvadex - nessun backup ancora" when there was none.
std::string tooltip(std::optional<TimePoint> last_success, TimePoint now);

// "Nessun backup riuscito da 2 ore - {last error}"; without a run that failed, what happened
// instead is that none started.
std::string no_success(std::chrono::microseconds since, const std::string& last_error);
// "Backup non eseguito: {why}", with the run's own sentence about the destination.
std::string destination_unavailable(const std::string& why);
std::string watcher_stopped();
// "Spazio quasi esaurito sulla destinazione: {n} GB liberi" (GB of 10^9 bytes, never rounded up).
std::string low_space(std::uint64_t free_bytes);

}  // namespace salvadex::health_texts
