// A link (any reparse point) is no content here: it is opened as itself, never followed, and
// what it holds is no key, so a link is never taken for a renamed file on Windows.
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "engine/backup_tree_windows.h"
#include "engine/nt_open_windows.h"
#include "engine/rename_key_io.h"
#include "settings/path_text.h"

namespace salvadex::key_io {

UniqueFolder open_content(FolderRef dir, const std::string& name) {
    std::wstring wide;
    try {
        wide = path_from_utf8(name).native();
    } catch (const std::system_error&) {
        return {};  // not UTF-8: no file has that name
    }
    if (wide.empty()) return {};
    nt::Opened o = nt::open_relative(dir, wide, FILE_READ_DATA | FILE_READ_ATTRIBUTES, nt::kOpen,
                                     nt::kNonDirectoryFile | nt::kSequentialOnly);
    if (!o.handle) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(o.handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return {};
    return std::move(o.handle);
}

long long read_full(const UniqueFolder& file, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const DWORD ask = DWORD(std::min<std::size_t>(n - got, 1u << 30));
        DWORD r = 0;
        if (!::ReadFile(file.get(), buf + got, ask, &r, nullptr)) return -1;
        if (r == 0) break;
        got += r;
    }
    return static_cast<long long>(got);
}

std::optional<std::string> link_text(FolderRef, const std::string&) { return std::nullopt; }

UniqueFolder open_folder_below(FolderRef root, std::string_view rel) { return open_folder_beneath(root, rel); }

}  // namespace salvadex::key_io
