/*
 * Turns the recovery window's requests into calls of the recover library and its results into the
 * window's own types. Each request reads the folders from the configuration, checks what it was
 * given, and works inside said, which turns a thrown failure into the returned text; an empty text
 * means success. Recovering an item differs in that it returns the library's own report. To open a
 * file from a backup, copy_for_opening first recovers it into a fresh temporary folder, and
 * open_with_system then takes the path of that copy.
 */
#include "app/recovery_service.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <exception>
#include <filesystem>
#include <random>
#include <unordered_set>

#include "engine/backup_folder_name.h"
#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/pass_support.h"
#include "engine/tree_walk.h"
#include "recover/backup_folders.h"
#include "recover/recovery.h"
#include "recover/search.h"
#include "recover/source_path.h"
#include "recover/versions.h"
#include "settings/path_text.h"

namespace salvadex {

namespace {

// A value that is not a string, such as null, reads as empty text, so callers have only emptiness
// to test.
std::string text_of(const ConfigStore& config, const char* key) {
    const Json value = config.get(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

recover::RecoverSetup setup_of(const ConfigStore& config) {
    return {text_of(config, "source_folder"), text_of(config, "destination_folder"),
            text_of(config, "current_backup_folder")};
}

// Before the folders are chosen there is nothing to read.
constexpr const char* kNoFolders = "Nessun backup da leggere: scegli prima le cartelle sorgente e destinazione";

// The current backup folder does not count here: it may be empty while backups can still be
// listed.
bool folders_chosen(const recover::RecoverSetup& setup) { return !setup.source.empty() && !setup.destination.empty(); }

// Runs a call whose failures the window shows: their text, or an empty one when all went well.
template <typename Call>
std::string said(Call&& call) {
    // Whatever the call had put into its output before it threw stays there, so a returned error
    // can come with a partly filled list.
    try {
        call();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Rounds down on both sides of zero, where plain division would cut towards zero: 1'500'000'000
// gives 1, -1'500'000'000 gives -2 and -1 gives -1.
std::int64_t seconds_of(std::int64_t ns) { return ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000); }

}  // namespace

std::string RecoveryService::list_backups(std::vector<BackupFolderInfo>& out) {
    const recover::RecoverSetup setup = setup_of(*config_);
    if (!folders_chosen(setup)) return kNoFolders;
    return said([&] {
        // Rows are appended: what out already holds is kept.
        for (const recover::BackupFolder& f : recover::list_backup_folders(setup))
            out.push_back({f.name, recover::display_time(f.name), f.current});
    });
}

std::string RecoveryService::list_folder(const std::string& backup, const std::string& folder_path,
                                         std::vector<FolderEntry>& out) {
    const recover::RecoverSetup setup = setup_of(*config_);
    // The name is opened beneath the destination further down, so it must have the form of a
    // backup folder's name before anything is touched.
    if (!is_backup_folder_name(backup)) return "Cartella di backup sconosciuta: " + backup;
    // "" is the backup folder itself, which a path given by the user never names.
    const recover::SourcePath rel =
        folder_path.empty() ? recover::SourcePath{} : recover::path_in_source(setup.source, folder_path);
    if (!rel.error.empty()) return rel.error;
    return said([&] {
        const UniqueFolder dest = recover::open_destination(setup.destination);
        UniqueFolder folder = open_folder_beneath(dest.get(), backup);
        // The call uses the backup's handle before the assignment replaces it. Going down from
        // handle to handle, the listing and the status of each item both concern the folder opened
        // here.
        if (folder && !rel.rel.empty()) folder = open_folder_beneath(folder.get(), rel.rel);
        // An empty handle stands for either step: the backup itself or the folder inside it could
        // not be opened. The throw ends in said and becomes the returned text.
        if (!folder)
            throw recover::RecoverError("La cartella " + (rel.rel.empty() ? backup : backup + "/" + rel.rel) +
                                        " non è più nel backup");
        const std::string text = path_below(join_path(setup.destination, backup), rel.rel);
        for (const WalkEntry& e : list_folder_fd(folder.get(), text)) {
            // A copy in flight is no item of the source's.
            if (is_program_temporary_name(e.name)) continue;
            // Size and time start at 0 and stay so when status_at gives nothing, for instance for
            // an item gone since the listing; the entry is shown all the same.
            FolderEntry entry{e.name, e.type == EntryType::folder, 0, 0};
            if (const std::optional<ItemStatus> st = status_at(folder.get(), e.name)) {
                entry.size = entry.is_folder ? 0 : item_size(*st);
                entry.modified = seconds_of(item_mtime_ns(*st));
            }
            out.push_back(std::move(entry));
        }
    });
}

std::string RecoveryService::search(const std::string& text, const std::atomic<bool>& stop, const SearchBatch& deliver) {
    const recover::RecoverSetup setup = setup_of(*config_);
    if (!folders_chosen(setup)) return kNoFolders;
    return said([&] {
        const std::vector<recover::BackupFolder> folders = recover::list_backup_folders(setup);
        recover::SearchResults results(folders.size());
        recover::WorkHooks hooks;
        // The hooks hold the address of the caller's flag, so a stop set from another thread is
        // seen while the search runs.
        hooks.stop = &stop;
        // A path comes again with the folders found so far each time a batch adds one of them.
        recover::search_backups(setup, folders, text, results, hooks, [&](recover::SearchBatch&& batch) {
            // A set, because an id can stand in both lists: with 7 in new_paths and 7 and 3 in
            // held, the batch gives two hits. The hits have no particular order.
            std::unordered_set<std::uint32_t> ids;
            for (const auto& [id, rel] : batch.new_paths) ids.insert(id);
            for (const std::uint32_t id : batch.held) ids.insert(id);
            std::vector<SearchHit> hits;
            hits.reserve(ids.size());
            for (const std::uint32_t id : ids) {
                SearchHit hit{std::string(results.path(id)), {}};
                // folders_of gives positions in the very list handed to the search, so that list
                // must not be reordered or changed while results is in use.
                for (const size_t f : results.folders_of(id)) hit.folders.push_back(folders[f].name);
                hits.push_back(std::move(hit));
            }
            if (!hits.empty()) deliver(std::move(hits));
        });
    });
}

std::string RecoveryService::versions(const std::string& path, std::vector<VersionInfo>& out) {
    const recover::RecoverSetup setup = setup_of(*config_);
    const recover::SourcePath rel = recover::path_in_source(setup.source, path);
    if (!rel.error.empty()) return rel.error;
    return said([&] {
        const std::vector<recover::BackupFolder> folders = recover::list_backup_folders(setup);
        const std::vector<recover::ItemVersion> found = recover::find_versions(setup, folders, rel.rel);
        const std::vector<recover::VersionGroup> groups = recover::group_versions(setup, rel.rel, found);
        // Each group is a half-open range of found, and its number goes with every row: groups 0
        // to 2 and 2 to 3 give three rows numbered 0, 0 and 1.
        for (size_t g = 0; g < groups.size(); ++g)
            for (size_t i = groups[g].first; i < groups[g].last; ++i)
                out.push_back({found[i].folder_name, found[i].kind == recover::ItemKind::folder, found[i].size,
                               seconds_of(found[i].mtime_ns), int(g)});
    });
}

RecoveryReport RecoveryService::recover(const RecoveryRequest& request, const std::atomic<bool>& stop,
                                        const Progress& progress) {
    recover::WorkHooks hooks;
    hooks.stop = &stop;
    // The library counts to 100 and the window to 1, so 50 becomes 0.5. An empty callback, as
    // copy_for_opening passes, must not be wrapped: calling it would throw.
    if (progress) hooks.progress = [&](double percent, const std::string& text) { progress(percent / 100.0, text); };
    const recover::RecoverReport report =
        recover::recover_item(setup_of(*config_), {request.path, request.folder, request.into_folder}, hooks);
    return {report.result == recover::RecoverReport::Result::done, report.message};
}

std::string RecoveryService::copy_for_opening(const std::string& path, const std::string& folder,
                                              std::string& copy_path) {
    // A folder of its own for every copy, so that the copy never meets a file of that name.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec) / "salvadex-copie";
    if (ec) return "Nessuna cartella temporanea in cui copiare il file: " + ec.message();
    // A failure is not read here, since create_directory below then fails too and gives the
    // reason.
    fs::create_directories(base, ec);
    std::random_device rd;
    fs::path place;
    for (int attempt = 0;; ++attempt) {
        place = base / std::to_string(rd());
        // True only when this call made the folder. A name already taken leads to another random
        // number, up to 21 tries in all; any other error ends the loop at once.
        if (fs::create_directory(place, ec)) break;
        if (attempt == 20 || (ec && ec != std::errc::file_exists))
            return "Impossibile creare la cartella temporanea " + path_to_utf8(place) + ": " + ec.message();
    }
    // recover wants a stop flag; this one is never set, so the call lasts until the copy is done
    // or has failed.
    std::atomic<bool> never{false};
    const RecoveryReport report = recover({path, folder, path_to_utf8(place)}, never, {});
    if (!report.success) return report.text;
    const recover::SourcePath rel = recover::path_in_source(text_of(*config_, "source_folder"), path);
    // Relies on the recovered item keeping its own name inside place: for docs/a.txt the copy is
    // a.txt in the new folder.
    copy_path = path_to_utf8(place / path_from_utf8(std::string(last_part(rel.rel))));
    return {};
}

bool RecoveryService::open_with_system(const std::string& copy_path) {
    // fromLocalFile keeps characters such as # and % as part of the file name, where parsing the
    // text as a URL would give them a meaning.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(copy_path)));
}

}  // namespace salvadex
