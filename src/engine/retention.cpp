// Retention: keep the newest backup folders, as many as the limit, and remove the older ones.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/creation_time.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

struct RetentionEntry {
    TimePoint when;
    std::string path;
    std::string name;
};

// The folder's creation time (birth time, or the inode change time where none is kept).
std::optional<TimePoint> creation_time(const std::string& path) {
    const std::optional<int64_t> ns = creation_ns_at(AT_FDCWD, path.c_str());
    if (!ns) return std::nullopt;
    return TimePoint(std::chrono::microseconds(*ns / 1000));
}

}  // namespace

void BackupEngine::manage_backup_limit(const std::string& destination) {
    const std::string failed = "Errore nella gestione del limite di backup: ";
    try {
        const auto stored = ctx_.config.find("backup_limit");
        const Json limit = stored ? *stored : Json(5);
        if (limit.is_null()) return;

        std::vector<RetentionEntry> entries;
        if (lexists(destination)) {
            for (const WalkEntry& e : list_folder(destination)) {
                if (e.type != EntryType::folder || e.name.compare(0, 7, "backup_") != 0) continue;
                const std::string suffix = e.name.substr(7);
                if (suffix.size() != 15 || suffix[8] != '_') continue;
                const std::string path = join_path(destination, e.name);
                std::optional<TimePoint> when = parse_folder_stamp(suffix);
                if (!when) when = creation_time(path);
                if (!when) continue;
                entries.push_back({*when, path, e.name});
            }
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RetentionEntry& a, const RetentionEntry& b) { return a.when < b.when; });

        // A limit edited by hand into something other than a whole number removes nothing.
        if (limit.is_number_float()) {
            if (double(entries.size()) > limit.get<double>())
                throw BackupError("il limite " + limit.dump() + " non è un numero intero");
            return;
        }
        if (!limit.is_number_integer()) throw BackupError("il limite " + limit.dump() + " non è un numero");
        if (limit.is_number_unsigned() ? false : limit.get<int64_t>() <= 0) return;  // 0 or negative: keep all
        const uint64_t keep = limit.is_number_unsigned() ? limit.get<uint64_t>() : uint64_t(limit.get<int64_t>());
        if (entries.size() <= keep) return;

        const size_t drop = entries.size() - size_t(keep);
        for (size_t i = 0; i < drop; ++i) {
            const RetentionEntry& e = entries[i];
            if (!lexists(e.path)) continue;
            try {
                remove_tree(e.path);
            } catch (const std::exception& err) {
                log("Errore nell'eliminare la cartella " + e.path + ": " + err.what());
                continue;
            }
            log("Eliminata cartella backup: " + e.name);
            progress(0, "Eliminata cartella: " + e.name);
        }
    } catch (const std::exception& e) {
        log(failed + e.what());
    } catch (...) {
        log(failed + "errore sconosciuto");
    }
}

}  // namespace salvadex
