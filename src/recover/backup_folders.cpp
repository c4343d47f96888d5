/*
 * Turns an open destination folder into the list of dated backups that recovery chooses from, and
 * turns a backup folder's name into a readable time. Opening and listing are separate steps, so a
 * caller can keep one handle for the listing and its later work. Failures of either step leave as
 * RecoverError with a text meant for the user. The time is read from the name's digits alone, not
 * from the file system.
 */
#include "recover/backup_folders.h"

#include <algorithm>

#include "engine/backup_error.h"
#include "engine/backup_folder_name.h"
#include "engine/folder_identity.h"
#include "engine/folder_entry.h"
#include "engine/pass_support.h"
#include "engine/tree_walk.h"

namespace salvadex::recover {

UniqueFolder open_destination(const std::string& destination) {
    UniqueFolder dest = open_named_folder(destination);
    if (!dest) {
        // Taken before the message is built: the string work below may itself change the system's
        // last error.
        const int err = last_system_error();
        throw RecoverError("La cartella di destinazione non è raggiungibile (" + std::string(system_error_on(err, destination).what()) +
                           "). Collega il disco dei backup e riprova.");
    }
    return dest;
}

std::vector<BackupFolder> list_backup_folders(FolderRef dest, const RecoverSetup& setup) {
    std::vector<WalkEntry> entries;
    try {
        entries = list_folder_fd(dest, setup.destination);
    } catch (const BackupError& e) {
        throw RecoverError(std::string("Impossibile leggere la cartella di destinazione: ") + e.what());
    }
    // With no current folder set this stays empty, and since no entry has an empty name, none is
    // marked current.
    const std::string current = setup.current_backup_folder.empty() ? std::string() : base_name(setup.current_backup_folder);
    std::vector<BackupFolder> out;
    for (const WalkEntry& e : entries) {
        // A link named like a backup folder is no backup folder of ours.
        if (e.type != EntryType::folder || !is_backup_folder_name(e.name)) continue;
        out.push_back({e.name, e.name == current});
    }
    // The digits of the name run from the year to the second: their order is the time's.
    std::sort(out.begin(), out.end(), [](const BackupFolder& a, const BackupFolder& b) { return a.name > b.name; });
    return out;
}

std::vector<BackupFolder> list_backup_folders(const RecoverSetup& setup) {
    // Closed on return; the result holds names, not handles, so it outlives the destination.
    const UniqueFolder dest = open_destination(setup.destination);
    return list_backup_folders(dest.get(), setup);
}

namespace {

// The parts of "backup_YYYYMMDD_HHMMSS" joined as asked; the name itself when it is none.
std::string time_parts(std::string_view n, const char* date_sep, const char* between, const char* time_sep,
                       bool day_first) {
    if (!is_backup_folder_name(std::string(n))) return std::string(n);
    // Fixed positions after the seven characters of "backup_": "backup_20261218_011405" gives
    // 2026, 12, 18, then 01, 14, 05 past the underscore at 15. The check above keeps substr from
    // throwing on a short name.
    const std::string_view y = n.substr(7, 4), mo = n.substr(11, 2), d = n.substr(13, 2);
    const std::string_view h = n.substr(16, 2), mi = n.substr(18, 2), s = n.substr(20, 2);
    std::string date = day_first ? std::string(d) + date_sep + std::string(mo) + date_sep + std::string(y)
                                 : std::string(y) + date_sep + std::string(mo) + date_sep + std::string(d);
    return date + between + std::string(h) + time_sep + std::string(mi) + time_sep + std::string(s);
}

}  // namespace

std::string display_time(std::string_view folder_name) { return time_parts(folder_name, "/", " ", ":", true); }

// Slashes would split the path and Windows refuses colons in names, hence dashes and dots.
std::string file_name_time(std::string_view folder_name) { return time_parts(folder_name, "-", " ", ".", false); }

std::optional<size_t> find_folder(const std::vector<BackupFolder>& folders, std::string_view name) {
    for (size_t i = 0; i < folders.size(); ++i)
        if (folders[i].name == name) return i;
    return std::nullopt;
}

}  // namespace salvadex::recover
