/*
 * Finds where an open folder lies by climbing through ".." from its descriptor, collecting device
 * and inode at each level. The destination check first shortens the path text until a folder
 * opens, then searches that folder's lineage for the source's own identity, the front of its
 * lineage.
 */
#include "engine/folder_identity_posix.h"

#include <fcntl.h>

#include <cerrno>

#include "engine/copy_file.h"
#include "engine/tree_walk.h"

namespace salvadex {

namespace {

// Far more levels than any real tree has; only a broken file system could loop past it.
constexpr size_t kMaxLevels = 1 << 16;

// Opens path or, while it does not exist, the nearest folder above it that does.
UniqueFd open_nearest_existing(const std::string& path) {
    std::string at = path;
    for (;;) {
        UniqueFd fd = open_named_folder(at.empty() ? "." : at);
        // Only a missing folder sends the search upwards; another error returns an invalid
        // descriptor, with errno left for the caller to throw. If only /mnt exists, /mnt/a/b is
        // tried, then /mnt/a, then /mnt.
        if (fd || errno != ENOENT || at.empty() || at == "/") return fd;
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        at = parent_of(at);
    }
}

}  // namespace

UniqueFd open_named_folder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

NamedFolder open_with_lineage(const std::string& path) {
    NamedFolder out;
    out.folder = open_named_folder(path);
    if (!out.folder) throw os_error(errno, path);
    out.lineage = lineage_of(out.folder.get(), path);
    out.id = out.lineage.front();
    return out;
}

std::optional<FolderId> id_of_folder(int folder) {
    struct stat st;
    if (::fstat(folder, &st) != 0) return std::nullopt;
    return id_of(st);
}

Lineage lineage_of(int folder, const std::string& path_text) {
    struct stat st;
    if (::fstat(folder, &st) != 0) throw os_error(errno, path_text);
    Lineage out{id_of(st)};
    UniqueFd held;
    int at = folder;
    while (out.size() < kMaxLevels) {
        // O_PATH asks for no read permission on the folder above, so one that can be searched but
        // not listed doesn't stop the climb.
        const int up = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0 || ::fstat(up, &st) != 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            if (up >= 0) ::close(up);
            throw os_error(err, join_path(path_text, ".."));
        }
        // Closes the previous level only now that ".." has been opened from it; the caller's own
        // descriptor is never put in held, so it stays open.
        held.reset(up);
        at = up;
        if (id_of(st) == out.back()) return out;  // the root is its own parent
        out.push_back(id_of(st));
    }
    throw BackupError("troppi livelli sopra la cartella: '" + path_text + "'");
}

void refuse_destination_in_source(const std::string& destination, const Lineage& source) {
    const UniqueFd near = open_nearest_existing(destination);
    if (!near) throw os_error(errno, destination);
    if (lies_in(lineage_of(near.get(), destination), source.front()))
        throw BackupError("la cartella di destinazione coincide con la cartella sorgente o si trova al suo interno");
}

}  // namespace salvadex
