// Starting a whole program on Windows as its tests do: standard input from NUL, standard output
// and error into files the test reads afterwards.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace salvadex::test {

// A file handle the started program inherits: written anew, or read.
inline HANDLE inheritable_file(const std::filesystem::path& file, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(file.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts exe (or, when it is empty, the program the command line names) in folder, with
// CreateProcessW's flags. False when it could not start, GetLastError telling why.
inline bool start_with_files(const std::filesystem::path& exe, std::wstring command, const std::filesystem::path& folder,
                             const std::filesystem::path& out_file, const std::filesystem::path& err_file, DWORD flags,
                             PROCESS_INFORMATION& pi) {
    const HANDLE in = inheritable_file("NUL", false);
    const HANDLE out = inheritable_file(out_file, true);
    const HANDLE err = inheritable_file(err_file, true);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    pi = PROCESS_INFORMATION{};
    const BOOL ok = CreateProcessW(exe.empty() ? nullptr : exe.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                   nullptr, folder.c_str(), &si, &pi);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    for (const HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    SetLastError(error);
    return ok;
}

}  // namespace salvadex::test
