#include "engine/backup_folders_removal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "engine/backup_tree.h"
#include "engine/copy_file.h"
#include "engine/folder_identity_posix.h"
#include "engine/pass_support.h"

namespace salvadex {

void remove_backup_folders(const std::string& destination, const std::string& source,
                           const std::function<void(const std::string&)>& log) {
    const UniqueFd dest = open_named_folder(destination);
    if (!dest) throw os_error(errno, destination);

    // The source as the user named it; one that is not there, or no folder, holds nothing here.
    std::optional<NamedFolder> src;
    if (!source.empty()) {
        struct stat st;
        if (::stat(source.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) src = open_with_lineage(source);
        } else if (errno != ENOENT && errno != ENOTDIR) {
            throw os_error(errno, source);  // cannot tell where it is: remove nothing
        }
    }
    const Lineage dest_line = src ? lineage_of(dest.get(), destination) : Lineage{};

    for (const WalkEntry& e : list_folder_fd(dest.get(), destination)) {
        // Only real folders: a link is listed as a link and never followed.
        if (e.type != EntryType::folder || e.name.compare(0, 7, "backup_") != 0) continue;
        const std::string path = join_path(destination, e.name);
        if (src) {
            struct stat st;
            if (::fstatat(dest.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone meanwhile
                throw os_error(errno, path);
            }
            if (!S_ISDIR(st.st_mode)) continue;
            if (nested(lineage_below(dest_line, id_of(st)), src->lineage)) {
                log("Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo interno: " +
                    path);
                continue;
            }
        }
        // remove_tree_at stops at the source should it turn up below after all (a bind mount).
        const FolderId src_id = src ? id_of(src->st) : FolderId{};
        remove_tree_at(dest.get(), e.name, destination, src ? &src_id : nullptr);
    }
}

}  // namespace salvadex
