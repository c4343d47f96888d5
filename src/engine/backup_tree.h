// Acting inside a backup folder only through folders opened from its root, never following a
// link in any component (on Windows: no reparse point of any kind): a link that the backup holds
// (the copy of a link in the source) can never lead a make, move, copy or deletion out of the
// backup folder, and paths of any length work, since no call ever sees more than a part of one.
//
// Relative paths name their parts with '/' on every platform (Windows also takes '\'). Where a
// call below says "errno set", the Windows build leaves the Win32 error in GetLastError instead.
// How each platform keeps the rule: backup_tree_posix.h (openat2 or name by name with
// O_NOFOLLOW), backup_tree_windows.h (NtCreateFile relative to a folder handle).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/folder_identity.h"
#include "engine/os_types.h"

namespace salvadex {

// The real folder rel below dir ("" is dir itself), open as a base of further opens and for
// listing; invalid (errno set) when it is missing, no folder, or reached through a link.
UniqueFolder open_folder_beneath(FolderRef dir, std::string_view rel);

// Makes the open folder writable for us where the system would refuse making, renaming or
// deleting entries in it, so that a backup folder that copies a read-only source folder can
// still be updated; the pass sets its exact permissions again at its end. Best effort.
void ensure_owner_can_write(FolderRef folder);

// Removes entry `name` of the open folder dir, with everything below it when it is a folder.
// Never enters a link: a link is removed as the entry it is. Stops at the first failure, leaving
// what it had not removed yet, and throws BackupError naming the item; path_text (dir's own path)
// is only used for that message. A folder with the identity `spare` (the source folder, however
// it is mounted or reached) is never entered: meeting it stops the removal with an error.
// Nothing there is fine.
void remove_tree_at(FolderRef dir, const std::string& name, const std::string& path_text,
                    const FolderId* spare = nullptr);

enum class MoveOutcome { moved, target_exists };

class BackupTree {
public:
    // Opens the folder root_path, whose last component must be a real folder and not a link.
    // Throws BackupError.
    explicit BackupTree(std::string root_path);
    // The folder already open as root (valid), path_text its path for messages.
    BackupTree(UniqueFolder root, std::string path_text);

    FolderRef folder() const { return root_.get(); }
    const std::string& path() const { return path_; }
    // The full path text of rel (with the platform's separator), for messages and for the
    // per-file guard, never to act on.
    std::string full(std::string_view rel) const;

    // The real folder rel, open; invalid (errno set) when it is missing, a link or not a folder.
    UniqueFolder open_folder(std::string_view rel) const;

    // Makes the folder rel with its missing parents and returns it open and writable by us.
    // Whatever stands where a folder is needed and is no real folder (a link, a file) is removed
    // first: the source has a folder there. On POSIX new folders get the permission bits
    // mode_bits (their parents 0700 until a pass gives them their own); Windows has no such bits
    // and ignores them. Throws BackupError.
    UniqueFolder make_folders(std::string_view rel, unsigned mode_bits = 0700);

    // The open folder that holds rel, and rel's last name. `dir` is kNoFolder (errno set) when
    // that folder is missing or reached through a link.
    struct Entry {
        UniqueFolder owned;
        FolderRef dir = kNoFolder;
        std::string name;
    };
    Entry entry(std::string_view rel) const;

    // The status of rel itself (a link is not followed); nullopt when nothing is there or it
    // cannot be reached without passing a link.
    std::optional<ItemStatus> look(std::string_view rel) const;

    // Moves item `from` to `to`, both relative. When `to` is a real folder the item goes inside it
    // under its own last name. An existing file at `to` itself is replaced, except with
    // no_replace. When the place finally aimed at is taken, nothing is moved: target_exists.
    // The parent of `to` must exist. Throws BackupError for any other failure.
    MoveOutcome move(std::string_view from, std::string_view to, bool no_replace);

    // Removes rel with everything below it (see remove_tree_at). Nothing there is fine.
    void remove_tree(std::string_view rel);

private:
    // Where a move of src aims: into a real folder standing at `to`, under src's own name; else
    // `to` itself (into_folder tells which). Throws BackupError when the folder that would hold it
    // cannot be opened.
    Entry move_target(const Entry& src, std::string_view to, bool& into_folder) const;

    std::string path_;
    UniqueFolder root_;
};

// The folder part of a relative path ("" for a name directly in the root), and its last name.
std::string_view parent_part(std::string_view rel);
std::string_view last_part(std::string_view rel);

}  // namespace salvadex
