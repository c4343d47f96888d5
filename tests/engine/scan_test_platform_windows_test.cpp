// The scan tests' system helpers on Windows.
#include <windows.h>

#include <filesystem>

#include "engine/scan_test_platform.h"
#include "engine/unique_handle_windows.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace salvadex::test {

namespace {

std::wstring wide(const std::string& path) { return path_from_utf8(path).wstring(); }

}  // namespace

void set_mtime_ns(const std::string& path, int64_t ns) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target.
    UniqueHandle h(::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // FILETIME counts steps of 100 ns from 1601, and the constant is the distance from there to
    // 1970. 5 s is 50'000'000 steps, which gives 116'444'736'050'000'000; anything below 100 ns is
    // lost.
    const int64_t ticks = ns / 100 + 116'444'736'000'000'000LL;
    FILETIME t{DWORD(uint64_t(ticks)), DWORD(uint64_t(ticks) >> 32)};
    ::SetFileTime(h.get(), nullptr, nullptr, &t);
}

std::optional<uint16_t> set_distinct_bits(const std::string& path, std::string& why) {
    const DWORD before = ::GetFileAttributesW(wide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it is ruled out first.
    // An item that cannot be queried counts as a file here.
    const bool folder = before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_DIRECTORY);
    const DWORD bits = folder ? FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED
                              : FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (!::SetFileAttributesW(wide(path).c_str(), bits)) {
        why = "cannot set the attributes of " + path;
        return std::nullopt;
    }
    // Reads the attributes back, since a call that succeeded does not prove that the file system
    // kept them. The directory bit is reported for folders but cannot be set, so it is taken out
    // before comparing.
    const DWORD after = ::GetFileAttributesW(wide(path).c_str()) & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    if (after != bits) {
        why = under_wine() ? "wine keeps no hidden, system or not-content-indexed attribute on this file system"
                           : "this file system keeps no hidden, system or not-content-indexed attribute";
        return std::nullopt;
    }
    return uint16_t(bits);
}

uint16_t new_file_bits(const std::string& path) {
    // Leaves out bits that describe the item rather than settings kept with it, such as directory
    // or FILE_ATTRIBUTE_NORMAL. A file with only the archive bit gives 0x20.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return uint16_t(::GetFileAttributesW(wide(path).c_str()) & kKept);
}

std::string make_folder_link(const std::string& link, const std::string& target) {
    if (!::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return "cannot make a symbolic link (needs the privilege or developer mode), error " +
               std::to_string(::GetLastError());
    // GetFileAttributesW reports on the link itself, not its target, so the reparse bit shows
    // whether a real link was made.
    const DWORD a = ::GetFileAttributesW(wide(link).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT))
        return under_wine() ? "wine makes no reparse points" : "the link made is no reparse point";
    return {};
}

std::optional<std::string> with_unlistable(const std::string& blocked, const std::function<std::string()>& fn,
                                           std::string& why) {
    // Another program holding the folder open and sharing nothing: the one way to refuse a
    // folder that also holds for an administrator.
    UniqueHandle holder(::CreateFileW(wide(blocked).c_str(), FILE_LIST_DIRECTORY, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!holder) {
        why = "cannot hold " + blocked + " open, error " + std::to_string(::GetLastError());
        return std::nullopt;
    }
    // This open shares everything, so it can clash only with the holder's share mode of 0. It
    // tries out the refusal that fn relies on before fn runs.
    UniqueHandle second(::CreateFileW(wide(blocked).c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (second) {
        why = "this system does not refuse a second open of a folder held without sharing";
        return std::nullopt;
    }
    // fn runs in this process, and holder stays in scope until it has returned, so the folder is
    // held throughout.
    return fn();
}

// Windows gives this error when only the last part of the path is missing; a missing parent gives
// ERROR_PATH_NOT_FOUND, so the start folder's parent has to exist.
int missing_error() { return ERROR_FILE_NOT_FOUND; }

}  // namespace salvadex::test
