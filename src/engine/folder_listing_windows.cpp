/*
 * Reads a folder in batches through its handle, turning each record into a ListedEntry with a
 * UTF-8 name and times counted from 1970. The outer loop fetches batches until the system reports
 * the end; the inner one steps through the records of one batch.
 */
#include "engine/folder_listing_windows.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "settings/path_text.h"

namespace salvadex {

std::int64_t filetime_ns(std::int64_t ticks) {
    constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000LL;
    // One tick past the 1970 count gives 100 ns; earlier times come out negative.
    return (ticks - kTicksTo1970) * 100;
}

bool list_folder_handle(HANDLE h, std::vector<ListedEntry>& out) {
    constexpr size_t kBuffer = 64 * 1024;
    const auto buffer = std::make_unique<std::uint64_t[]>(kBuffer / sizeof(std::uint64_t));  // aligned
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(h, kind, buffer.get(), kBuffer)) {
            // A folder without even "." and ".." (a volume's root on FAT) answers its first
            // query with "file not found".
            const DWORD err = ::GetLastError();
            const bool end = err == ERROR_NO_MORE_FILES ||
                             (err == ERROR_FILE_NOT_FOUND && kind == FileFullDirectoryRestartInfo);
            if (end) ::SetLastError(ERROR_SUCCESS);
            return end;
        }
        // Later queries continue where the last one stopped; repeating the restart class would
        // return the first batch forever.
        kind = FileFullDirectoryInfo;
        const auto* base = reinterpret_cast<const unsigned char*>(buffer.get());
        for (size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(base + at);
            // FileNameLength counts bytes and the name has no terminating null, so the view needs
            // the length in characters.
            const std::wstring_view n(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (n != L"." && n != L"..")
                out.push_back({path_to_utf8(std::filesystem::path(std::wstring(n))), e->FileAttributes,
                               std::uint64_t(e->EndOfFile.QuadPart), filetime_ns(e->LastWriteTime.QuadPart),
                               filetime_ns(e->CreationTime.QuadPart), filetime_ns(e->ChangeTime.QuadPart)});
            // Zero marks the last record of this batch, not of the folder, so the outer loop
            // queries again.
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
}

}  // namespace salvadex
