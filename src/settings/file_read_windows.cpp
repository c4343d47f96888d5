// Reading a regular file on Windows: only a disk file that is not a folder is read; devices
// (CON, NUL, COM1), pipes and folders are refused.
#include "settings/file_read.h"

#include <windows.h>

#include <algorithm>

namespace salvadex {

std::optional<std::string> read_regular_file(const std::filesystem::path& file, std::uintmax_t max_size) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all; the handle's own type and
    // attributes tell what was really opened, in case the path changed since the check.
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> bytes;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const std::uintmax_t size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (size <= max_size) {
            bytes.emplace();
            bytes->reserve(static_cast<std::size_t>(size));
            // One byte past the limit is enough to tell a file that grew while being read.
            char buf[65536];
            while (bytes && bytes->size() <= max_size) {
                const DWORD want = static_cast<DWORD>(std::min<std::uintmax_t>(sizeof buf, max_size + 1 - bytes->size()));
                DWORD n = 0;
                if (!ReadFile(h, buf, want, &n, nullptr)) {
                    bytes.reset();
                } else if (n == 0) {
                    break;
                } else {
                    bytes->append(buf, n);
                }
            }
            if (bytes && bytes->size() > max_size) bytes.reset();
        }
    }
    CloseHandle(h);
    return bytes;
}

}  // namespace salvadex
