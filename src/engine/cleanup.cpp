// Start-up clean-up: backup folders that carry a removal mark, and files that a forced
// deletion could not remove and left a ".TO_DELETE" marker beside.
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

constexpr const char kMarkerSuffix[] = ".TO_DELETE";
constexpr size_t kMarkerSuffixLen = sizeof(kMarkerSuffix) - 1;

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void BackupEngine::cleanup_marked_folders(const std::string& destination) {
    try {
        if (!is_folder(destination)) return;

        for (const WalkEntry& e : list_folder(destination)) {
            if (e.type != EntryType::folder || e.name.compare(0, 7, "backup_") != 0) continue;
            const std::string path = join_path(destination, e.name);
            if (!lexists(join_path(path, "_TO_DELETE.txt"))) continue;
            log("Trovata cartella marcata per cancellazione: " + path);
            try {
                remove_tree(path);
                log("Cartella marcata cancellata con successo: " + path);
            } catch (const std::exception& err) {
                log("Impossibile cancellare cartella marcata " + path + ": " + err.what());
            }
        }

        walk_tree(destination, [&](const WalkedFolder& f) {
            for (const WalkEntry& e : f.files) {
                const std::string& n = e.name;
                if (n.size() < kMarkerSuffixLen ||
                    n.compare(n.size() - kMarkerSuffixLen, kMarkerSuffixLen, kMarkerSuffix) != 0)
                    continue;
                const std::string marker = join_path(f.path, n);
                const std::string marked = join_path(f.path, n.substr(0, n.size() - kMarkerSuffixLen));
                log("Trovato file marcato per cancellazione: " + marked);
                if (lexists(marked)) {
                    if (::unlink(marked.c_str()) != 0) {
                        log("Impossibile cancellare file marcato " + marked + ": " + os_error(errno, marked).what());
                        continue;
                    }
                    log("File marcato cancellato con successo: " + marked);
                }
                if (::unlink(marker.c_str()) != 0)
                    log("Impossibile cancellare file marcato " + marked + ": " + os_error(errno, marker).what());
            }
        });
    } catch (const std::exception& e) {
        log(std::string("Errore durante la pulizia delle cartelle e file marcati: ") + e.what());
    } catch (...) {
        log("Errore durante la pulizia delle cartelle e file marcati: errore sconosciuto");
    }
}

}  // namespace salvadex
