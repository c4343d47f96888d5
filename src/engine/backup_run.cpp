// The worker-thread body of a run: the new-folder decision, the pass, the record, one report.
#include <cerrno>
#include <filesystem>
#include <string>

#include <dirent.h>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/pass_support.h"
#include "engine/tree_walk.h"

namespace salvadex {

namespace {

constexpr const char* kStopped = "Backup fermato dall'utente";
constexpr const char* kFailed = "Errore durante il backup: ";

std::string canonical_text(const std::string& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(p), ec);
    if (ec) abs = fs::path(p);
    fs::path c = fs::weakly_canonical(abs, ec);
    if (ec) c = abs.lexically_normal();
    std::string s = c.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A destination inside the source would make every backup copy the older ones.
bool destination_inside_source(const std::string& source, const std::string& destination) {
    const std::string s = canonical_text(source);
    const std::string d = canonical_text(destination);
    if (d == s) return true;
    const std::string prefix = s == "/" ? s : s + '/';
    return d.compare(0, prefix.size(), prefix) == 0;
}

// The run must not make a folder, nor let the retention drop an old backup, for a source
// that is not there.
void require_listable(const std::string& source) {
    DIR* dir = ::opendir(source.c_str());
    if (!dir) throw os_error(errno, source);
    ::closedir(dir);
}

}  // namespace

bool BackupEngine::should_create_new_backup_folder() {
    const auto interval = ctx_.config.find("backup_interval_hours");
    if (!interval || interval->is_null()) return false;
    const auto created = ctx_.config.find("last_backup_folder_creation");
    if (!created || created->is_null()) return true;
    if (created->is_string() && created->get_ref<const std::string&>().empty()) return true;
    if (!created->is_string() || !interval->is_number()) return true;
    const auto since = parse_iso(created->get_ref<const std::string&>());
    if (!since) return true;
    const double elapsed = double((ctx_.now() - *since).count()) / 1e6;
    return elapsed >= interval->get<double>() * 3600;
}

std::string BackupEngine::make_backup_folder(const std::string& destination) {
    const std::string path = join_path(destination, "backup_" + format_folder_stamp(ctx_.now()));
    make_dirs(path);  // an existing folder of that name (same second) is reused
    return path;
}

void BackupEngine::run_backup(const std::string& source, const std::string& destination) {
    bool reported = false;
    auto report = [&](bool ok, const std::string& text) {
        reported = true;
        if (ctx_.report) ctx_.report(ok, text);
    };
    try {
        if (!running()) return report(false, kStopped);
        if (destination_inside_source(source, destination))
            throw BackupError(
                "la cartella di destinazione coincide con la cartella sorgente o si trova al suo interno");
        require_listable(source);

        const std::string date = format_date(ctx_.now());

        // New-folder decision; a forced flag is taken and saved before anything else.
        bool new_folder;
        const bool forced = ctx_.config.with_lock([](Json& r) {
            const auto it = r.find("force_new_backup_folder");
            if (it == r.end() || !it->is_boolean() || !it->get<bool>()) return false;
            *it = false;
            return true;
        });
        if (forced) {
            ctx_.config.save_config();
            new_folder = true;
        } else {
            const auto interval = ctx_.config.find("backup_interval_hours");
            if (!interval || interval->is_null()) new_folder = ctx_.state.is_first_backup();
            else new_folder = ctx_.state.is_first_backup() || should_create_new_backup_folder();
        }

        std::string folder;
        long count = 0;
        if (new_folder) {
            folder = make_backup_folder(destination);
            ctx_.state.set_current_backup_folder(folder);
            manage_backup_limit(destination);
            count = full_backup(source, folder);
            ctx_.state.set_is_first_backup(false);
            const std::string created = format_iso(ctx_.now());
            ctx_.config.with_lock([&](Json& r) {
                r["is_first_backup"] = false;
                r["current_backup_folder"] = folder;
                r["last_backup_date"] = date;
                r["last_backup_folder_creation"] = created;
            });
        } else {
            const auto current = ctx_.state.current_backup_folder();
            if (!current || !lexists(*current)) {
                folder = make_backup_folder(destination);
                ctx_.state.set_current_backup_folder(folder);
                const std::string created = format_iso(ctx_.now());
                ctx_.config.with_lock([&](Json& r) {
                    r["current_backup_folder"] = folder;
                    r["last_backup_folder_creation"] = created;
                });
                count = full_backup(source, folder);
            } else {
                folder = *current;
                count = realtime_backup(source, folder);
            }
        }

        if (!running()) return report(false, kStopped);

        const TimePoint finished = ctx_.now();
        ctx_.state.set_last_backup_time(finished);
        ctx_.config.set("last_backup", format_iso(finished));
        ctx_.config.save_config();

        const std::string name = base_name(folder);
        if (new_folder)
            report(true, "Nuova cartella backup creata! " + std::to_string(count) + " elementi copiati in " + name);
        else
            report(true, "Backup incrementale completato! " + std::to_string(count) + " elementi aggiornati in " +
                             name);
    } catch (const std::exception& e) {
        if (!reported) report(false, std::string(kFailed) + e.what());
    } catch (...) {
        if (!reported) report(false, std::string(kFailed) + "errore sconosciuto");
    }
}

}  // namespace salvadex
