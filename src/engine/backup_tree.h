// Acting inside a backup folder only through descriptors opened from its root, never following a
// symbolic link in any component: a link that the backup holds (the copy of a link in the source)
// can never lead a make, move, copy or deletion out of the backup folder, and paths of any length
// work, since no call ever sees more than a part of one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/unique_fd.h"

namespace salvadex {

// Opens rel (names separated by '/'; "" is dir itself) below the open folder dir with `flags`,
// never following a link in any component, the last one included, and never leaving dir.
// Returns -1 with errno set on failure: ELOOP or ENOTDIR where a link or a file stands in the way.
int open_beneath(int dir, std::string_view rel, int flags);

// Test seam: false makes open_beneath take the name-by-name route that kernels without openat2
// take. Returns the previous setting.
bool use_openat2(bool enabled);

// The folder rel below dir, for use as a base of *at calls (O_PATH where the system has it).
UniqueFd open_folder_beneath(int dir, std::string_view rel);

// Gives the owner write and search permission on the open folder when it lacks them and this
// process owns it, so that a backup folder that copies a read-only source folder can still be
// updated; the pass sets its exact permission bits again at its end. Best effort.
void ensure_owner_can_write(int folder);
// The same for any of the owner's permission bits.
void grant_owner(int folder, mode_t bits);

// Removes entry `name` of the open folder dir, with everything below it when it is a folder.
// Never enters a link: a link is removed as the entry it is. Stops at the first failure, leaving
// what it had not removed yet, and throws BackupError naming the item; path_text (dir's own path)
// is only used for that message. A folder with the device and inode of `spare` (the source
// folder, however it is mounted) is never entered: meeting it stops the removal with an error.
void remove_tree_at(int dir, const std::string& name, const std::string& path_text,
                    const struct stat* spare = nullptr);

enum class MoveOutcome { moved, target_exists };

class BackupTree {
public:
    // Opens the folder root_path, whose last component must be a real folder and not a link.
    // Throws BackupError.
    explicit BackupTree(std::string root_path);

    int fd() const { return root_.get(); }
    const std::string& path() const { return path_; }
    // The full path text of rel, for messages and for the per-file guard, never to act on.
    std::string full(std::string_view rel) const;

    // The real folder rel, open; invalid (errno set) when it is missing, a link or not a folder.
    UniqueFd open_folder(std::string_view rel) const;

    // Makes the folder rel with its missing parents and returns it open and writable by us.
    // Whatever stands where a folder is needed and is no real folder (a link, a file) is removed
    // first: the source has a folder there. New folders get mode_bits (their parents 0700 until a
    // pass gives them their own). Throws BackupError.
    UniqueFd make_folders(std::string_view rel, mode_t mode_bits = 0700);

    // The open folder that holds rel, and rel's last name. `dir` is -1 (errno set) when that
    // folder is missing or reached through a link.
    struct Entry {
        UniqueFd owned;
        int dir = -1;
        std::string name;
    };
    Entry entry(std::string_view rel) const;

    // The status of rel itself (a link is not followed); nullopt when nothing is there or it
    // cannot be reached without passing a link.
    std::optional<struct stat> look(std::string_view rel) const;

    // Moves item `from` to `to`, both relative. When `to` is a real folder the item goes inside it
    // under its own last name. An existing file at `to` itself is replaced, except with
    // no_replace. When the place finally aimed at is taken, nothing is moved: target_exists.
    // The parent of `to` must exist. Throws BackupError for any other failure.
    MoveOutcome move(std::string_view from, std::string_view to, bool no_replace);

    // Removes rel with everything below it (see remove_tree_at). Nothing there is fine.
    void remove_tree(std::string_view rel);

private:
    std::string path_;
    UniqueFd root_;
};

// The folder part of a relative path ("" for a name directly in the root), and its last name.
std::string_view parent_part(std::string_view rel);
std::string_view last_part(std::string_view rel);

}  // namespace salvadex
