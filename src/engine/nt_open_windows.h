// Opening one name relative to an open folder handle through NtCreateFile, the one Windows call
// that takes a parent handle (Win32's CreateFileW takes only whole paths). Declared here from
// Microsoft's public documentation of the native API; ntdll is found at run time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/unique_handle_windows.h"

namespace salvadex::nt {

// CreateDisposition values.
constexpr ULONG kOpen = 1;      // FILE_OPEN: only what exists
constexpr ULONG kCreate = 2;    // FILE_CREATE: only what does not exist yet
constexpr ULONG kOpenIf = 3;    // FILE_OPEN_IF: either

// CreateOptions bits.
constexpr ULONG kDirectoryFile = 0x00000001;             // FILE_DIRECTORY_FILE
constexpr ULONG kSequentialOnly = 0x00000004;            // FILE_SEQUENTIAL_ONLY
constexpr ULONG kSynchronousIoNonAlert = 0x00000020;     // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNonDirectoryFile = 0x00000040;          // FILE_NON_DIRECTORY_FILE
constexpr ULONG kOpenForBackupIntent = 0x00004000;       // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kOpenReparsePoint = 0x00200000;          // FILE_OPEN_REPARSE_POINT

struct Opened {
    UniqueHandle handle;
    DWORD error = ERROR_SUCCESS;  // the Win32 error code of a failed open
    bool created = false;         // FILE_CREATED was reported
};

// Opens `name` (one component: no separator, never "." or "..") relative to the folder `parent`
// without following a reparse point there: the handle is to the link itself when one stands
// there. Letter case is ignored, as Win32 does. Synchronous I/O is always asked for.
Opened open_relative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                     ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Renames what `item` holds open (opened with DELETE access) to `name` in the folder `to_dir`
// (NtSetInformationFile, FileRenameInformation with its RootDirectory): the native counterpart
// of renameat. `name` is one component, checked as open_relative checks it. Without replace an
// existing target is left alone (ERROR_ALREADY_EXISTS). Returns ERROR_SUCCESS or the Win32 error.
DWORD rename_relative(HANDLE item, HANDLE to_dir, std::wstring_view name, bool replace);

// Gives the file `item` holds open a further name, `name` in the folder `to_dir` (FileLinkInformation):
// a hard link made relative to an open folder, as CreateHardLinkW makes one from whole paths.
// Otherwise as rename_relative.
DWORD link_relative(HANDLE item, HANDLE to_dir, std::wstring_view name, bool replace);

// The names of the entries of the folder `folder` that match `pattern` (one name, compared as the
// file system compares names: where it ignores letter case, "Report.txt" matches "report.txt"),
// as the folder's listing spells them, into out. folder must be open for FILE_LIST_DIRECTORY
// and listed through for the first time: the system keeps the pattern a handle was first listed
// with. ERROR_SUCCESS (with no match too) or the Win32 error.
DWORD listed_names(HANDLE folder, std::wstring_view pattern, std::vector<std::wstring>& out);

// The room left to this user and the size of the volume that holds what `item` has open
// (NtQueryVolumeInformationFile, FileFsFullSizeInformation): asked of the handle, where Win32's
// GetDiskFreeSpaceExW would look a path up again. ERROR_SUCCESS or the Win32 error.
DWORD volume_space(HANDLE item, std::uint64_t& free_bytes, std::uint64_t& total_bytes);

}  // namespace salvadex::nt
