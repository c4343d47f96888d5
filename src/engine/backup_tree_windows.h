// Acting inside a backup folder on Windows only through handles opened from its root, never
// following a reparse point (symbolic link, junction, mount point or any other) in any component.
//
// How the trust rule (backup_tree.h; backup_tree_posix.h for POSIX) maps to Win32:
// - Win32's own calls (CreateFileW, CreateDirectoryW, DeleteFileW, RemoveDirectoryW) take whole
//   path texts: every component is looked up again on each call, and a link put in place of a
//   folder in between would lead the call out of the backup folder. None of them is used below
//   the root.
// - The native NtCreateFile takes a parent folder handle (OBJECT_ATTRIBUTES.RootDirectory) and a
//   name relative to it: the counterpart of openat. Each component is opened on its own,
//   relative to the handle of the one before, from the root handle down; a name holding a
//   separator, a stream colon, "." or ".." is refused, so the system never walks more than the
//   one component we checked (nt_open_windows.h).
// - Every open asks FILE_OPEN_REPARSE_POINT (the counterpart of O_NOFOLLOW): a reparse point is
//   opened as itself and never followed. The handle's attributes then tell what was opened
//   (GetFileInformationByHandle); a component that is a reparse point is refused with
//   kLinkInTheWay (the counterpart of ELOOP). Since the check is made on the handle already
//   held, nothing can be swapped in between.
// - Deletion goes through a handle opened the same way: the delete disposition is set on it
//   (SetFileInformationByHandle), so a link is deleted as the entry it is, never its target. A
//   read-only attribute, which Windows lets block a deletion, is passed over (or, where the
//   system cannot, cleared and set again through the same handle): it belongs to the file, whose
//   other names in other backup folders keep it.
// - A move is a rename of the entry's own handle (opened as above) into the target folder's handle
//   (FILE_RENAME_INFO.RootDirectory) under one checked name: no path text there either.
// - Folders are listed through their handle (GetFileInformationByHandleEx, full directory
//   information, which carries each entry's attributes): an entry with the reparse attribute is
//   never entered.
// - Only the backup root is opened by its path text (the user's choice), in the \\?\ form so
//   that its length is no limit; its last component must not be a reparse point either.
// - Wine (8) has no reparse points: it makes none (FSCTL_SET_REPARSE_POINT is refused,
//   CreateSymbolicLinkW makes nothing) and shows a host's symbolic link as the folder or file it
//   leads to, so under wine the refusal is never met; the tests with links run on Windows.
// - BackupTree (backup_tree.h) is built on the calls below (backup_tree_class_windows.cpp); its
//   look() reads an ItemStatus from the entry's own handle, opened as the entry it is.
// - Names are UTF-8 in the engine and converted to UTF-16 one component at a time; relative
//   paths take '/' (and '\') between names. Letter case is ignored as Win32 ignores it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/backup_error.h"
#include "engine/backup_tree.h"
#include "engine/folder_identity.h"
#include "engine/unique_handle_windows.h"

namespace salvadex {

// The Win32 error given when a reparse point stands where a component was to be opened:
// ERROR_STOPPED_ON_SYMLINK, "the create operation stopped after reaching a symbolic link".
constexpr DWORD kLinkInTheWay = 681;

// Whether a component with these attributes may be acted on: ERROR_SUCCESS, kLinkInTheWay for any
// reparse point (a junction is a folder with the reparse attribute), ERROR_DIRECTORY for no
// folder where need_folder asks one.
DWORD refusal_for(DWORD attributes, bool need_folder);

// The error text for Win32 error err on path: "{system message}: '{path}'".
BackupError win_error(DWORD err, const std::string& path);

// What the handle tells of the item it holds; nullopt (GetLastError set) when it cannot.
std::optional<ItemStatus> status_of_handle(HANDLE h);

// Clears the read-only attribute of what h holds (open for reading and writing attributes),
// keeping the others; the attributes it had go to *had. True when there was one and it is gone.
bool drop_read_only(HANDLE h, DWORD* had = nullptr);

// Sets the attributes of what h holds (open for writing attributes) to `attributes`, times left
// as they are. Best effort.
void give_back_attributes(HANDLE h, DWORD attributes);

// Sets the delete disposition on h (open for DELETE): the entry goes when h closes, at once where
// the system offers POSIX semantics. even_read_only: a read-only attribute does not refuse it
// (the engine's own deletions), and the file's other names (hard links) keep it: the system is
// asked to pass over it, else it is cleared for the deletion and set again through h; else it
// refuses, as the system's plain deletion. ERROR_SUCCESS or the Win32 error.
DWORD mark_for_deletion(HANDLE h, bool even_read_only);

// Deletes entry name of dir as the entry it is (a reparse point itself, a file, an empty
// folder), through a handle opened to it without following it. ERROR_SUCCESS or the Win32 error
// (ERROR_DIR_NOT_EMPTY for a folder that still holds something).
DWORD delete_entry(HANDLE dir, std::string_view name);

// Opens the folder named by path (a whole path; the user's choice, so links above it are the
// user's), whose last component must be a real folder, no reparse point. Throws BackupError.
UniqueHandle open_root_folder(const std::string& path);

// Opens rel (names separated by '/' or '\'; "" is dir itself) below the open folder dir, never
// following a reparse point in any component, the last one included: a reparse point there gives
// kLinkInTheWay. With folder_only, the last component must be a folder (ERROR_DIRECTORY if not).
// `access` is what the last component is opened for (FILE_READ_ATTRIBUTES is always added).
// Invalid, with the Win32 error in GetLastError, on failure.
UniqueHandle open_beneath(HANDLE dir, std::string_view rel, ACCESS_MASK access, bool folder_only);

// A second handle to exactly what h holds (a folder or a file, never re-looked-up by name), open
// for `access`. Invalid, with the Win32 error in GetLastError, on failure.
UniqueHandle reopen_for(HANDLE h, ACCESS_MASK access);

// Makes the folder `name` in dir (or takes the real folder already there) and returns it open.
// A reparse point or a file standing there is left alone: kLinkInTheWay or ERROR_DIRECTORY.
// Invalid, with the Win32 error in GetLastError, on failure.
UniqueHandle make_folder_at(HANDLE dir, std::string_view name);

// Makes the folder rel below dir with its missing parents and returns it open. Whatever stands
// where a folder is needed and is no real folder (a reparse point, a file) is deleted first, the
// link itself and never what it leads to: the source has a folder there. path_text (dir's own
// path) is only used for messages. Throws BackupError.
UniqueHandle make_folders_beneath(HANDLE dir, std::string_view rel, const std::string& path_text);

// Moves entry from_name of the folder from_dir to the name to_name in the folder to_dir (the
// counterpart of renameat), as the entry it is: a reparse point moves as itself. With replace,
// a file standing at the target is replaced; otherwise a target that exists is left alone and
// the move fails with ERROR_ALREADY_EXISTS. Returns ERROR_SUCCESS or the Win32 error.
DWORD move_at(HANDLE from_dir, std::string_view from_name, HANDLE to_dir, std::string_view to_name, bool replace);

}  // namespace salvadex
