// Deletion reconciliation: what the backup folder holds that the source no longer has.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

bool folder_is_empty(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool empty = true;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    return empty;
}

}  // namespace

std::pair<PathList, PathList> BackupEngine::detect_deletions(const std::string& source,
                                                             const std::string& backup_folder) {
    if (!lexists(backup_folder)) return {};
    SourceScan scan;
    scan_source(source, scan);
    return find_deletions(scan, backup_folder);
}

long BackupEngine::remove_deleted_items(const PathList& files, const PathList& folders) {
    long count = 0;
    for (const std::string& path : files) {
        if (!lexists(path)) continue;
        auto lock = ctx_.guard.lock(path);  // not while a mirror operation writes this file
        if (::unlink(path.c_str()) != 0) {
            log("Errore nell'eliminare il file " + path + ": " + os_error(errno, path).what());
            continue;
        }
        ++count;
        progress(0, "Eliminato: " + base_name(path));
    }

    // Longest paths first, so sub-folders go before their parents.
    std::vector<const std::string*> order;
    order.reserve(folders.size());
    for (const std::string& f : folders) order.push_back(&f);
    std::stable_sort(order.begin(), order.end(),
                     [](const std::string* a, const std::string* b) { return a->size() > b->size(); });

    for (const std::string* path : order) {
        struct stat st;
        if (::lstat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::rmdir(path->c_str()) != 0) {
            const int err = errno;
            // A folder that still holds something stays without a word.
            if (err == ENOTEMPTY || err == EEXIST || !folder_is_empty(*path)) continue;
            log("Errore nell'eliminare la cartella " + *path + ": " + os_error(err, *path).what());
            continue;
        }
        ++count;
        progress(0, "Eliminata cartella: " + base_name(*path));
    }
    return count;
}

}  // namespace salvadex
