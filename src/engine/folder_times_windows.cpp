#include "engine/folder_times.h"

#include <windows.h>

#include <cstdint>

#include "engine/backup_tree_windows.h"

namespace salvadex {

namespace {

std::int64_t ticks(const FILETIME& t) {
    return std::int64_t(std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

// The backup folder rel open for setting its times: the root itself through a second handle to
// it, which the caller's handle (opened for listing) may not allow.
UniqueHandle open_for_times(HANDLE backup_root, const std::string& rel) {
    constexpr ACCESS_MASK kAccess = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    if (rel.find_first_not_of("/\\") == std::string::npos) return reopen_for(backup_root, kAccess);
    return open_beneath(backup_root, rel, kAccess, true);
}

}  // namespace

void match_folder(HANDLE source_root, const BackupTree& tree, const std::string& rel, const DestinationAbilities& can) {
    const UniqueHandle src = open_folder_beneath(source_root, rel);
    if (!src) return;
    const UniqueHandle dst = open_for_times(tree.folder(), rel);
    if (!dst) return;
    BY_HANDLE_FILE_INFORMATION s, d;
    if (!::GetFileInformationByHandle(src.get(), &s) || !::GetFileInformationByHandle(dst.get(), &d)) return;
    if (can.same_time(ticks(s.ftLastWriteTime) * 100, ticks(d.ftLastWriteTime) * 100)) return;
    FILE_BASIC_INFO basic{};  // zero creation and change times and attributes: left as they are
    basic.LastAccessTime.QuadPart = ticks(s.ftLastAccessTime);
    basic.LastWriteTime.QuadPart = ticks(s.ftLastWriteTime);
    if (!::SetFileInformationByHandle(dst.get(), FileBasicInfo, &basic, sizeof basic))
        throw win_error(::GetLastError(), tree.full(rel));
}

}  // namespace salvadex
