#include <windows.h>

#include <system_error>

#include "settings/config_owner.h"
#include "settings/path_text.h"

namespace salvadex {

namespace {

// The lock covers one byte far past the text, so others can still read who holds it.
OVERLAPPED lock_place() {
    OVERLAPPED place{};
    place.OffsetHigh = 1;
    return place;
}

}  // namespace

ConfigOwner::ConfigOwner(const std::filesystem::path& config_file, Kind kind) {
    const std::filesystem::path path = owner_file(config_file);
    // Others may open, read and write the file meanwhile: the lock, not the sharing mode, keeps a
    // second owner out, and no one may delete the file while it is open.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // An owner file that is there but not writable still takes a lock; it just says nothing.
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), path_to_utf8(path));
    }
    file_ = reinterpret_cast<std::intptr_t>(h);
    OVERLAPPED place = lock_place();
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
        held_ = true;
        write_text(owner_text(kind, static_cast<long>(::GetCurrentProcessId())));
        return;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return;
    ::CloseHandle(h);
    file_ = -1;
    throw std::system_error(static_cast<int>(err), std::system_category(), path_to_utf8(path));
}

ConfigOwner::~ConfigOwner() {
    if (file_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
}

std::string ConfigOwner::read_text() const {
    char buffer[64];
    DWORD got = 0;
    OVERLAPPED start{};
    if (!::ReadFile(reinterpret_cast<HANDLE>(file_), buffer, sizeof buffer, &got, &start)) return {};
    return std::string(buffer, got);
}

void ConfigOwner::write_text(std::string_view text) {
    // Best effort: a read-only owner file still locks, and a refused program then names no one.
    const HANDLE h = reinterpret_cast<HANDLE>(file_);
    DWORD written = 0;
    OVERLAPPED start{};
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, &start)) return;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(written);
    if (::SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
}

}  // namespace salvadex
