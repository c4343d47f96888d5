#include "mirror/forced_deletion.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "engine/backup_tree_posix.h"
#include "engine/copy_file.h"
#include "engine/pass_support.h"
#include "mirror/deletion_marker.h"

namespace salvadex {

namespace {

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_spared(int fd, const struct stat* spare) {
    struct stat st;
    return spare && ::fstat(fd, &st) == 0 && st.st_dev == spare->st_dev && st.st_ino == spare->st_ino;
}

// Opens the folder `name` of dir to list and empty it; a folder of ours that we may not read
// gets the owner's permissions first. Invalid when it cannot be opened or must be spared.
UniqueFd open_to_empty(int dir, const std::string& name, const struct stat* spare) {
    int fd = ::openat(dir, name.c_str(), kListFlags);
    if (fd < 0 && errno == EACCES) {
        const UniqueFd path_only(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (path_only) grant_owner(path_only.get(), S_IRWXU);
        fd = ::openat(dir, name.c_str(), kListFlags);
    }
    UniqueFd out(fd);
    if (out && is_spared(out.get(), spare)) return UniqueFd();
    return out;
}

// Never replaces an entry already standing at `to`.
int rename_aside(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(dir, from.c_str(), dir, to.c_str());
}

struct Frame {
    UniqueFd fd;
    std::string rel;
    std::vector<std::string> subs, files;
    size_t next = 0;
};

}  // namespace

std::string in_use_name(const std::string& name, std::time_t now) {
    return name + "_in_uso_" + std::to_string(static_cast<long long>(now));
}

void force_delete_folder(const BackupTree& tree, std::string_view rel, const ForcedDeletionHooks& hooks) {
    const auto log = [&](const std::string& line) {
        if (hooks.log) hooks.log(line);
    };
    const auto unlink_file = [&](int dir, const std::string& name) {
        return hooks.unlink_file ? hooks.unlink_file(dir, name.c_str()) : ::unlinkat(dir, name.c_str(), 0);
    };
    // One file of an open folder: deleted, else moved aside, else marked. `marked` holds the
    // markers written in this folder, which a later entry of the same name must not delete.
    const auto delete_file = [&](int dir, const std::string& folder_rel, const std::string& name,
                                 std::unordered_set<std::string>& marked) {
        if (marked.count(name)) return;
        const std::string full = tree.full(folder_rel + '/' + name);
        if (unlink_file(dir, name) == 0) return;
        const std::string aside = in_use_name(name, std::time(nullptr));
        if (rename_aside(dir, name, aside) == 0) {
            log("File rinominato per evitare conflitti: " + tree.full(folder_rel + '/' + aside));
        } else if (write_deletion_marker(dir, name, full)) {
            marked.insert(name + ".TO_DELETE");
            log("File marcato per cancellazione successiva: " + full);
        } else {
            log("Impossibile eliminare, rinominare o marcare file: " + full);
        }
    };

    const std::string top_path = tree.full(rel);
    try {
        const BackupTree::Entry top = tree.entry(rel);
        if (top.dir < 0) throw os_error(errno, top_path);
        ensure_owner_can_write(top.dir);

        std::vector<Frame> stack;
        const auto enter = [&](int parent, const std::string& name, std::string frame_rel) {
            UniqueFd fd = open_to_empty(parent, name, hooks.spare);
            if (!fd) return;
            Frame f{std::move(fd), std::move(frame_rel), {}, {}, 0};
            try {
                for (WalkEntry& e : list_folder_fd(f.fd.get(), tree.full(f.rel)))
                    (e.type == EntryType::folder ? f.subs : f.files).push_back(std::move(e.name));
            } catch (const BackupError&) {
                return;  // a folder that cannot be listed is passed over
            }
            ensure_owner_can_write(f.fd.get());
            stack.push_back(std::move(f));
        };
        enter(top.dir, top.name, std::string(rel));
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.subs.size()) {
                const int fd = f.fd.get();
                const std::string sub = f.subs[f.next++];
                enter(fd, sub, f.rel + '/' + sub);
                continue;
            }
            // Everything below is done: this folder's files, then its emptied sub-folders, whose
            // failures show in the removal of the folder itself.
            std::unordered_set<std::string> marked;
            for (const std::string& name : f.files) delete_file(f.fd.get(), f.rel, name, marked);
            for (const std::string& sub : f.subs) ::unlinkat(f.fd.get(), sub.c_str(), AT_REMOVEDIR);
            stack.pop_back();
        }
        if (::unlinkat(top.dir, top.name.c_str(), AT_REMOVEDIR) != 0) throw os_error(errno, top_path);
    } catch (const std::exception& e) {
        log(std::string("Errore nella forzatura eliminazione: ") + e.what());
        throw;
    }
}

}  // namespace salvadex
