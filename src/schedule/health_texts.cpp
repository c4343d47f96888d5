/*
 * Builds the Italian sentences about the state of the backups purely from the values handed in,
 * keeping no state between calls. Where time matters the caller supplies it: the tooltip compares
 * local calendar days, while the no-success text cuts a duration down to whole hours or days. The
 * other functions put fixed wording around a reason or an amount of free space.
 */
#include "schedule/health_texts.h"

#include <chrono>
#include <cstdio>

namespace salvadex::health_texts {

namespace {

// Counting in days since the epoch lets two dates be subtracted across month and year ends: 1
// January minus 31 December gives 1.
std::chrono::sys_days calendar_day(const LocalDateTime& t) {
    using namespace std::chrono;
    return sys_days(year(int(t.year)) / month(unsigned(t.month)) / day(unsigned(t.day)));
}

}  // namespace

std::string tooltip(std::optional<TimePoint> last_success, TimePoint now) {
    if (!last_success) return "Salvadex - nessun backup ancora";
    const LocalDateTime when = local_date_time(*last_success);
    // Calendar days, not spans of 24 hours: a success at 23:50 looked at from 00:10 is already
    // "ieri", though only 20 minutes old.
    const auto days_ago = (calendar_day(local_date_time(now)) - calendar_day(when)).count();
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d", when.hour, when.minute);
    std::string day;
    if (days_ago == 0) {
        day = "oggi";
    } else if (days_ago == 1) {
        day = "ieri";
    } else {
        // Older, or a moment the clock has not reached yet (set back since): the date itself.
        char date[32];
        std::snprintf(date, sizeof date, "il %02d/%02d/%04lld", when.day, when.month, when.year);
        day = date;
    }
    return "Salvadex - ultimo backup riuscito: " + day + " alle " + clock;
}

std::string no_success(std::chrono::microseconds since, const std::string& last_error) {
    using namespace std::chrono;
    const auto hours_since = duration_cast<hours>(since).count();
    std::string span;
    // Under two hours, even zero, reads "1 ora". Days start at 48 hours, so their count is at
    // least 2 and the plural always fits: 71 hours give 71 / 24 = 2 "giorni".
    if (hours_since < 2) span = "1 ora";
    else if (hours_since < 48) span = std::to_string(hours_since) + " ore";
    else span = std::to_string(hours_since / 24) + " giorni";
    return "Nessun backup riuscito da " + span + " - " +
           (last_error.empty() ? std::string("nessun backup è partito") : last_error);
}

std::string destination_unavailable(const std::string& why) { return "Backup non eseguito: " + why; }

std::string watcher_stopped() {
    return "Controllo delle modifiche non attivo: le modifiche saranno copiate al prossimo backup";
}

std::string low_space(std::uint64_t free_bytes) {
    constexpr std::uint64_t kGB = 1'000'000'000;
    std::string amount;
    if (free_bytes < 10 * kGB) {
        // One decimal, cut rather than rounded: never more room than there is.
        const std::uint64_t tenths = free_bytes / (kGB / 10);
        // 1,990,000,000 bytes are 19 tenths, shown as "1,9" with the Italian decimal comma.
        amount = std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
    } else {
        amount = std::to_string(free_bytes / kGB);
    }
    return "Spazio quasi esaurito sulla destinazione: " + amount + " GB liberi";
}

}  // namespace salvadex::health_texts
