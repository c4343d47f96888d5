// One entry of an open folder, looked at, read or removed as the entry it is: a link (on
// Windows any reparse point) is never followed. The retention, the clean-up, the removal of
// backup folders and the deletion reconciliation act through these on every platform
// (folder_entry_posix.cpp, folder_entry_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/os_types.h"

namespace salvadex {

// The system's error of the call that failed last on this thread (errno, or GetLastError on
// Windows), the error numbers BackupError and system_error_on take.
int last_system_error();

// Whether err says that nothing is there (a missing entry or a missing folder on the way).
bool is_missing_error(int err);
// Whether err says that a folder was asked for where something else stands.
bool is_not_folder_error(int err);
// Whether err says that a folder could not be removed because it still holds something.
bool is_not_empty_error(int err);

// The system's error numbers for "nothing there" and "already there", for failures the engine
// finds itself rather than hears from a call.
int missing_error();
int already_exists_error();
// ... for "a folder stands where a file was meant", and "no folder where one was meant".
int folder_in_the_way_error();
int not_folder_error();

// Whether err says that the system refused to act on an item that is there: no permission, an
// item in use (on Windows a sharing or lock violation: someone holds it open without leave to
// delete it), a read-only file (Windows) or a write-protected file system or medium.
bool is_permission_error(int err);

// The status of entry `name` of the open folder dir itself; nullopt, with the system's error,
// when nothing is there or it cannot be looked at.
std::optional<ItemStatus> status_at(FolderRef dir, const std::string& name);

// As status_at and open_folder_beneath (backup_tree.h), for entries named exactly as given, letter
// case included, as their folders' listings spell them. Windows looks a name up without regard to
// case, so "Report.txt" would still answer for a file renamed "report.txt"; where names are exact
// already these are the plain calls. A missing name fails as a missing entry or folder does.
std::optional<ItemStatus> exact_status_at(FolderRef dir, const std::string& name);
UniqueFolder open_exact_folder_beneath(FolderRef dir, std::string_view rel);

// When entry `name` of dir was made, in nanoseconds since 1970: its birth time where the file
// system keeps one, elsewhere its last status change (never earlier than the making). nullopt
// when it cannot be told.
std::optional<std::int64_t> created_ns_at(FolderRef dir, const std::string& name);

// The content of the regular file `name` of dir, when it holds at most max_bytes; nullopt when
// it is no regular file (a link, a folder, a device), is larger, or cannot be read.
std::optional<std::string> read_small_file_at(FolderRef dir, const std::string& name, std::size_t max_bytes);

// The first bytes (at most max_bytes) of the regular file `name` of dir, however large it is;
// nullopt when it is no regular file or cannot be read.
std::optional<std::string> read_file_head_at(FolderRef dir, const std::string& name, std::size_t max_bytes);

// Makes the folder `name` in dir, private to us until a pass gives it its source's bits (POSIX;
// Windows has no such bits). False, with the system's error, when something already stands there
// or it cannot be made: only a true answer says the folder is new, so empty.
bool make_new_folder_at(FolderRef dir, const std::string& name);

// Removes entry `name` of dir as the entry it is: a file or a link, or, with `folder`, an empty
// folder. 0, or the system's error number (is_not_empty_error tells a folder still holding
// something).
int remove_entry_at(FolderRef dir, const std::string& name, bool folder);

// Deletes the file or link `name` of dir as the entry it is, as the system's plain deletion does:
// a read-only file (Windows) is refused like one held open elsewhere, and no folder is removed.
// 0, or the system's error number.
int unlink_file_at(FolderRef dir, const std::string& name);

// What allow_deletion_at took from a file, given back when it ends: the file's attributes,
// through the file's own handle, so that its other names (hard links in other backup folders)
// and the file itself, should it stay, keep them. Nothing on POSIX.
class DeletionAllowance {
public:
    DeletionAllowance() = default;
    DeletionAllowance(UniqueFolder file, unsigned long attributes) : file_(std::move(file)), attributes_(attributes) {}
    DeletionAllowance(DeletionAllowance&&) = default;
    DeletionAllowance& operator=(DeletionAllowance&&) = delete;
    ~DeletionAllowance();

private:
    UniqueFolder file_;
    [[maybe_unused]] unsigned long attributes_ = 0;  // Windows only
};

// Gives the file `name` of dir what it needs for unlink_file_at to delete it, for as long as the
// answer lives: Windows clears its read-only attribute; on POSIX a file's own bits never stop its
// deletion (the folder's do, see ensure_owner_can_write), so nothing changes. Best effort.
[[nodiscard]] DeletionAllowance allow_deletion_at(FolderRef dir, const std::string& name);

// Renames entry `from` of dir to `to` in the same folder, as the entry it is. With replace an
// entry at `to` (a file or a link, never followed) is replaced; without, an entry there makes it
// fail (already_exists_error). 0, or the system's error number.
int rename_entry_at(FolderRef dir, const std::string& from, const std::string& to, bool replace);

// The same between two folders of one file system: entry `from` of from_dir becomes `to` in to_dir.
int move_entry_at(FolderRef from_dir, const std::string& from, FolderRef to_dir, const std::string& to, bool replace);

// Makes the file `name` in dir, where nothing may stand yet (a link there is never followed),
// holding the pieces one after the other (a large record is written from where it lies, never
// copied into one string first). 0, or the system's error number; a file made but not completely
// written is removed again.
int write_new_file_at(FolderRef dir, const std::string& name, std::initializer_list<std::string_view> pieces);

// The real folder `name` of dir (never a link), open to list it and remove its entries. A folder
// of ours that we may not read or search gets the owner's permissions first (POSIX; Windows has
// no such bits). Invalid, with the system's error, when it cannot be opened.
UniqueFolder open_folder_to_empty(FolderRef dir, const std::string& name);

}  // namespace salvadex
