// Whole-file writes on Windows: a new temporary file beside the target, flushed to disk, then
// moved over the target in one step.
#include "settings/file_write_platform.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>

namespace salvadex {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> temp_counter{0};

std::error_code win_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
std::error_code last_error() { return win_error(GetLastError()); }

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    // Closes now, telling whether the close succeeded.
    bool close() {
        const bool ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// A symbolic link to a regular disk file stays a link: the file it leads to is replaced. A link
// to anything else (a folder, a device) or to nothing is itself replaced, so a write never lands
// on a device.
fs::path resolve_target(const fs::path& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return target;
    Handle file(CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return target;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return target;
    }
    std::wstring final_path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(file.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                                  FILE_NAME_NORMALIZED);
        if (n == 0) return target;
        if (n < final_path.size()) {
            final_path.resize(n);
            return fs::path(final_path);
        }
        final_path.resize(n);
    }
    return target;
}

fs::path temp_name(const fs::path& target) {
    const unsigned n = temp_counter.fetch_add(1);
    return target.parent_path() / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
                                   L"." + std::to_wstring(n) + L".tmp");
}

std::error_code write_all(HANDLE file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return last_error();
        if (written == 0) return win_error(ERROR_WRITE_FAULT);
        done += written;
    }
    return {};
}

// Creates the temporary file (never an existing one: a leftover of a crashed process with the
// same id is stepped over), fills it and flushes it to disk. temp receives the name used.
std::error_code write_temp(fs::path& temp, const fs::path& target, std::string_view bytes) {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = temp_name(target);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        const std::error_code error = last_error();
        temp.clear();
        return error;
    }
    Handle file(h);
    std::error_code error = write_all(file.get(), bytes);
    if (!error && !FlushFileBuffers(file.get())) error = last_error();
    if (!file.close() && !error) error = last_error();
    return error;
}

// Another program reading the file (a virus scanner, an editor, a backup tool) may hold it open
// without FILE_SHARE_DELETE for a moment, and the replace fails as denied: it is tried again for
// up to half a second. A folder or a read-only file in the target's place fails at once.
std::error_code replace_target(const fs::path& temp, const fs::path& target) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool lasting = attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
        const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        if (!busy || lasting || attempt >= 50) return win_error(code);
        Sleep(10);
    }
}

}  // namespace

std::error_code write_and_replace(const fs::path& target_in, std::string_view bytes) {
    const fs::path target = resolve_target(target_in);
    // A read-only file is the user's choice and Windows refuses to replace it; wine replaces
    // it anyway, so the refusal is made here, before any temporary file.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return win_error(ERROR_ACCESS_DENIED);
    }
    fs::path temp;
    std::error_code error = write_temp(temp, target, bytes);
    // Write-through: the call returns once the move is on disk, as the folder sync does on POSIX.
    if (!error) error = replace_target(temp, target);
    if (error) {
        if (!temp.empty()) DeleteFileW(temp.c_str());
        return error;
    }
    return {};
}

}  // namespace salvadex
