#include <windows.h>

#include "engine/backup_tree_windows.h"
#include "engine/run_lock.h"
#include "settings/path_text.h"

namespace salvadex {

RunLock::RunLock(const std::string& path) {
    // Others may open and read the file meanwhile: the lock, not the sharing mode, keeps a second
    // run out. No one may delete it while it is held: a file pending deletion cannot be opened,
    // and the next run would fail instead of waiting its turn.
    const HANDLE h = ::CreateFileW(path_from_utf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw win_error(::GetLastError(), path);
    file_ = reinterpret_cast<std::intptr_t>(h);
    OVERLAPPED whole{};  // the lock covers the first byte; every holder asks the same one
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        held_ = true;
        return;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return;
    ::CloseHandle(h);
    file_ = -1;
    throw win_error(err, path);
}

RunLock::~RunLock() {
    if (file_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
}

}  // namespace salvadex
