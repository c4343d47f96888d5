// Making and reading reparse points in tests, where the system lets a user make them (Windows:
// junctions always, symbolic links with the privilege or in developer mode; wine 8: none).
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/unique_handle_windows.h"

namespace salvadex::test {

namespace fs = std::filesystem;

// A junction (mount-point reparse point) at link leading to the folder target, set as the
// documented mount-point reparse data. Returns why it could not be made ("" when made).
inline std::string make_junction(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    fs::create_directory(link, ec);
    if (ec) return "cannot make the folder for a junction: " + ec.message();
    UniqueHandle h(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return "cannot open the junction's folder, error " + std::to_string(::GetLastError());
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::wstring print = fs::absolute(target).wstring();
    // ReparseTag, ReparseDataLength, Reserved; then the mount point's four name offsets and
    // lengths in bytes and the two names, each ending in a null character.
    const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    const USHORT data_length = USHORT(4 * sizeof(USHORT) + names);
    std::vector<unsigned char> buffer(8 + data_length, 0);
    const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
    const USHORT fields[6] = {data_length,
                              0,
                              0,
                              USHORT(substitute.size() * sizeof(wchar_t)),
                              USHORT((substitute.size() + 1) * sizeof(wchar_t)),
                              USHORT(print.size() * sizeof(wchar_t))};
    std::memcpy(buffer.data(), &tag, sizeof tag);
    std::memcpy(buffer.data() + 4, fields, sizeof fields);
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    if (!::DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                           &returned, nullptr))
        return "FSCTL_SET_REPARSE_POINT refused, error " + std::to_string(::GetLastError());
    return "";
}

// A symbolic link (as Windows makes them) at link to target. Returns why not ("" when made).
inline std::string make_symlink(const fs::path& link, const fs::path& target, bool folder) {
    // Developer mode lets a user make one without the privilege; older systems refuse the flag.
    const DWORD flags =
        (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return "";
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0))
        return "";
    return "CreateSymbolicLinkW refused (no privilege for symbolic links here), error " +
           std::to_string(::GetLastError());
}

inline bool is_reparse_point(const fs::path& p) {
    const DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The link's reparse data as the system keeps it ("" when it has none).
inline std::string reparse_data(const fs::path& p) {
    UniqueHandle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    std::string data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
    DWORD got = 0;
    if (!h || !::DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()), &got,
                                 nullptr))
        return "";
    data.resize(got);
    return data;
}

}  // namespace salvadex::test
