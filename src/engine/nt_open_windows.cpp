/*
 * Opens, creates, renames, links and lists entries by a single name relative to an open folder
 * handle, and measures the space of a volume, through functions of ntdll found at run time. An
 * entry point first takes the shared table of functions and gives ERROR_PROC_NOT_FOUND if one it
 * needs is absent. A name is then checked and passed as a counted string or copied behind a fixed
 * record head, so no path text is resolved again between the caller's handle and the entry. A
 * failed NTSTATUS is turned into a Win32 error code before it goes back.
 */
#include "engine/nt_open_windows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace salvadex::nt {

namespace {

// The native API's structures, laid out as Microsoft documents them.
struct CountedString {      // UNICODE_STRING: lengths in bytes, no terminator needed
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
};

struct ObjectAttributes {   // OBJECT_ATTRIBUTES
    ULONG length;
    HANDLE root_directory;
    CountedString* object_name;
    ULONG attributes;
    PVOID security_descriptor;
    PVOID security_quality_of_service;
};

struct IoStatusBlock {      // IO_STATUS_BLOCK
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};

constexpr ULONG kObjCaseInsensitive = 0x00000040;  // OBJ_CASE_INSENSITIVE
constexpr ULONG_PTR kFileCreated = 2;              // FILE_CREATED in IoStatusBlock.information
constexpr int kFileRenameInformation = 10;         // FILE_INFORMATION_CLASS
constexpr int kFileLinkInformation = 11;
constexpr int kFileNamesInformation = 12;
constexpr int kFileFsFullSizeInformation = 7;     // FS_INFORMATION_CLASS
constexpr LONG kStatusNoMoreFiles = LONG(0x80000006);  // STATUS_NO_MORE_FILES
constexpr LONG kStatusNoSuchFile = LONG(0xC000000F);   // STATUS_NO_SUCH_FILE: nothing matched

// Twelve bytes with no padding, so the name begins at sizeof(NamesHead).
struct NamesHead {          // FILE_NAMES_INFORMATION up to its name, which follows
    ULONG next_entry_offset;
    ULONG file_index;
    ULONG file_name_length;  // bytes
};

// On x64 the handle's alignment pads this to 24 bytes while the name begins at 20, so sizeof must
// not be used to place the name.
struct RenameHead {         // FILE_RENAME_INFORMATION up to its name, which follows
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG file_name_length;  // bytes
};

using NtCreateFileFn = LONG(WINAPI*)(HANDLE* file, ACCESS_MASK access, ObjectAttributes* object,
                                     IoStatusBlock* io, LARGE_INTEGER* allocation, ULONG file_attributes,
                                     ULONG share, ULONG disposition, ULONG options, PVOID ea, ULONG ea_length);
using NtSetInformationFileFn = LONG(WINAPI*)(HANDLE file, IoStatusBlock* io, PVOID information, ULONG length,
                                             int information_class);
using NtQueryDirectoryFileFn = LONG(WINAPI*)(HANDLE file, HANDLE event, PVOID apc, PVOID apc_context,
                                             IoStatusBlock* io, PVOID information, ULONG length,
                                             int information_class, BOOLEAN single_entry, CountedString* name,
                                             BOOLEAN restart);
struct FullSizeInformation {  // FILE_FS_FULL_SIZE_INFORMATION
    LARGE_INTEGER total_allocation_units;
    LARGE_INTEGER caller_available_allocation_units;
    LARGE_INTEGER actual_available_allocation_units;
    ULONG sectors_per_allocation_unit;
    ULONG bytes_per_sector;
};

using NtQueryVolumeInformationFileFn = LONG(WINAPI*)(HANDLE file, IoStatusBlock* io, PVOID information,
                                                     ULONG length, int information_class);
using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(LONG status);

// A pointer stays null when its function was not found; test it before the call.
struct NativeApi {
    NtCreateFileFn create = nullptr;
    NtSetInformationFileFn set_information = nullptr;
    NtQueryDirectoryFileFn query_directory = nullptr;
    NtQueryVolumeInformationFileFn query_volume = nullptr;
    RtlNtStatusToDosErrorFn to_win32 = nullptr;
};

// Null when the module has no such export. Nothing checks the cast, so Fn must match the export's
// real signature and calling convention.
template <class Fn>
Fn find(HMODULE module, const char* name) {
    // The documented way to reach ntdll's exports without its import library.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The lookup runs once, at the first call; the language makes the initialization of a local static
// wait for other threads, so callers need no lock.
const NativeApi& native() {
    static const NativeApi api = [] {
        NativeApi a;
        // ntdll is mapped into every Windows process, so its handle is just asked for: nothing is
        // loaded and nothing has to be freed.
        if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
            a.create = find<NtCreateFileFn>(ntdll, "NtCreateFile");
            a.set_information = find<NtSetInformationFileFn>(ntdll, "NtSetInformationFile");
            a.query_directory = find<NtQueryDirectoryFileFn>(ntdll, "NtQueryDirectoryFile");
            a.query_volume = find<NtQueryVolumeInformationFileFn>(ntdll, "NtQueryVolumeInformationFile");
            a.to_win32 = find<RtlNtStatusToDosErrorFn>(ntdll, "RtlNtStatusToDosError");
        }
        return a;
    }();
    return api;
}

bool is_single_name(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    // A separator would let the system walk several components unchecked; a colon names a
    // stream of a file rather than an entry.
    return name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

}  // namespace

// Opens or creates one entry of parent, as disposition says. Since a reparse point is opened as
// itself, a link in the place of the entry is not followed out of the folder. On failure the
// result carries only the error.
Opened open_relative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                     ULONG attributes) {
    Opened out;
    const NativeApi& api = native();
    if (!api.create || !api.to_win32) {
        out.error = ERROR_PROC_NOT_FOUND;
        return out;
    }
    // The counted string holds its length in 16 bits, in bytes: 0xFFFE is the largest even value,
    // so 32767 characters pass and 32768 would wrap to 0.
    if (!is_single_name(name) || name.size() * sizeof(wchar_t) > 0xFFFE) {
        out.error = ERROR_INVALID_NAME;
        return out;
    }
    // The length is explicit, so the view needs no terminator: a name of 5 characters gives 10
    // bytes. The const_cast only fits the structure's type; the call reads the name.
    CountedString text{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                       static_cast<USHORT>(name.size() * sizeof(wchar_t)), const_cast<PWSTR>(name.data())};
    ObjectAttributes object{sizeof(ObjectAttributes), parent, &text, kObjCaseInsensitive, nullptr, nullptr};
    IoStatusBlock io{};
    HANDLE h = nullptr;
    // SYNCHRONIZE is added because a handle opened for synchronous I/O must have it, or the call
    // is refused.
    const LONG status = api.create(&h, access | SYNCHRONIZE, &object, &io, nullptr, attributes,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                   options | kSynchronousIoNonAlert | kOpenReparsePoint, nullptr, 0);
    // Errors and warnings have the top bit set and so are negative as LONG; success and
    // informational codes are not.
    if (status < 0) {
        out.error = api.to_win32(status);
        return out;
    }
    out.handle.reset(h);
    // Tells a new entry from one that was already there, for dispositions that accept both.
    out.created = io.information == kFileCreated;
    return out;
}

namespace {

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION have the same shape: both name the new entry
// relative to to_dir.
DWORD set_name_relative(HANDLE item, HANDLE to_dir, std::wstring_view name, bool replace, int info_class) {
    const NativeApi& api = native();
    if (!api.set_information || !api.to_win32) return ERROR_PROC_NOT_FOUND;
    if (!is_single_name(name) || name.size() * sizeof(wchar_t) > 0xFFFE) return ERROR_INVALID_NAME;
    // Win32's SetFileInformationByHandle takes the name as a path of its own under wine; the
    // native call takes it as it is, relative to to_dir.
    // The name follows the length field directly (offset 20 on x64).
    const size_t name_at = offsetof(RenameHead, file_name_length) + sizeof(ULONG);
    // The larger of the two sizes keeps a short name from giving less than the whole structure.
    // For 6 characters on x64: 20 + 7 * 2 = 34 bytes, rounded up to 5 words of 8, which also align
    // the handle field.
    const size_t bytes = std::max(sizeof(RenameHead), name_at + (name.size() + 1) * sizeof(wchar_t));
    std::vector<std::uint64_t> buffer((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));  // zeroed
    auto* head = reinterpret_cast<RenameHead*>(buffer.data());
    head->replace_if_exists = replace ? TRUE : FALSE;
    head->root_directory = to_dir;
    head->file_name_length = ULONG(name.size() * sizeof(wchar_t));
    std::memcpy(reinterpret_cast<unsigned char*>(buffer.data()) + name_at, name.data(), name.size() * sizeof(wchar_t));
    IoStatusBlock io{};
    const LONG status = api.set_information(item, &io, buffer.data(), ULONG(bytes), info_class);
    if (status >= 0) return ERROR_SUCCESS;
    const DWORD err = api.to_win32(status);
    // Two codes can mean that the name is taken; callers get just one.
    return err == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : err;
}

}  // namespace

DWORD rename_relative(HANDLE item, HANDLE to_dir, std::wstring_view name, bool replace) {
    return set_name_relative(item, to_dir, name, replace, kFileRenameInformation);
}

DWORD link_relative(HANDLE item, HANDLE to_dir, std::wstring_view name, bool replace) {
    return set_name_relative(item, to_dir, name, replace, kFileLinkInformation);
}

// Appends to out without clearing it, and names added before a later failure stay there. The scan
// position belongs to the folder handle, so two listings must not share one handle at the same
// time.
DWORD listed_names(HANDLE folder, std::wstring_view pattern, std::vector<std::wstring>& out) {
    const NativeApi& api = native();
    if (!api.query_directory || !api.to_win32) return ERROR_PROC_NOT_FOUND;
    if (!is_single_name(pattern) || pattern.size() * sizeof(wchar_t) > 0xFFFE) return ERROR_INVALID_NAME;
    CountedString text{static_cast<USHORT>(pattern.size() * sizeof(wchar_t)),
                       static_cast<USHORT>(pattern.size() * sizeof(wchar_t)), const_cast<PWSTR>(pattern.data())};
    std::vector<std::uint64_t> buffer(8 * 1024);  // 64 KiB, aligned for the records
    // The first call sets the pattern and restarts the scan, so a handle listed before begins
    // anew; later calls go on from where the last one stopped. Only the returns inside end the
    // loop.
    for (bool first = true;; first = false) {
        IoStatusBlock io{};
        const LONG status = api.query_directory(folder, nullptr, nullptr, nullptr, &io, buffer.data(),
                                                ULONG(buffer.size() * sizeof(std::uint64_t)), kFileNamesInformation,
                                                FALSE, first ? &text : nullptr, first ? TRUE : FALSE);
        // Both codes are negative, so this test must come before the general one. A pattern that
        // matches nothing is a success with no names added.
        if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile) return ERROR_SUCCESS;
        if (status < 0) return api.to_win32(status);
        const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
        for (size_t at = 0;;) {
            NamesHead head;
            std::memcpy(&head, base + at, sizeof head);
            const auto* name = reinterpret_cast<const wchar_t*>(base + at + sizeof head);
            // The length is in bytes and the name has no terminator: 10 bytes make 5 characters.
            out.emplace_back(name, head.file_name_length / sizeof(wchar_t));
            if (head.next_entry_offset == 0) break;
            // The offset counts from the start of this record, not of the buffer; 0 marks the last
            // one.
            at += head.next_entry_offset;
        }
    }
}

// Leaves both results untouched on failure.
DWORD volume_space(HANDLE item, std::uint64_t& free_bytes, std::uint64_t& total_bytes) {
    const NativeApi& api = native();
    if (!api.query_volume || !api.to_win32) return ERROR_PROC_NOT_FOUND;
    FullSizeInformation info{};
    IoStatusBlock io{};
    const LONG status = api.query_volume(item, &io, &info, sizeof info, kFileFsFullSizeInformation);
    if (status < 0) return api.to_win32(status);
    // Widened before multiplying, so the product is not cut to 32 bits. With 8 sectors of 512
    // bytes a unit is 4096 bytes, and 1000 free units are 4096000 bytes.
    const std::uint64_t unit = std::uint64_t(info.sectors_per_allocation_unit) * info.bytes_per_sector;
    // The caller's share, not the volume's whole free space: a disk quota can make it smaller.
    free_bytes = std::uint64_t(info.caller_available_allocation_units.QuadPart) * unit;
    total_bytes = std::uint64_t(info.total_allocation_units.QuadPart) * unit;
    return ERROR_SUCCESS;
}

}  // namespace salvadex::nt
