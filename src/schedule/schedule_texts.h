// Captions and status texts that the countdown and the start-up restore show.
#pragma once

namespace salvadex::schedule_texts {

inline constexpr const char* stop_caption = "\u23F9\uFE0F Ferma Backup";
inline constexpr const char* start_caption = "\U0001F504 Avvia Backup";
inline constexpr const char* paused_status = "Backup in pausa - Timing attivo";
inline constexpr const char* restored_running_status = "Backup ripristinato - In corso...";
inline constexpr const char* restored_timer_status = "Backup ripristinato - Timer attivo";

}  // namespace salvadex::schedule_texts
