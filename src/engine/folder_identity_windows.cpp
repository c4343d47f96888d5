#include "engine/folder_identity_windows.h"

#include <vector>

#include "engine/backup_tree_windows.h"
#include "engine/long_path_windows.h"

namespace salvadex {

namespace {

// Far more levels than any real path has (the longest path holds fewer than 16384 names).
constexpr size_t kMaxLevels = 1 << 15;

UniqueHandle open_folder_path(const std::wstring& long_form) {
    UniqueHandle h(::CreateFileW(long_form.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return {};
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::SetLastError(ERROR_DIRECTORY);
        return {};
    }
    return h;
}

// How long the fixed head of a \\?\ path is, which no folder above may be cut from: "\\?\C:\"
// or "\\?\UNC\server\share\" (0 when the form is neither).
size_t root_length(const std::wstring& p) {
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        const size_t server_end = p.find(L'\\', 8);
        if (server_end == std::wstring::npos) return 0;
        const size_t share_end = p.find(L'\\', server_end + 1);
        return share_end == std::wstring::npos ? p.size() : share_end + 1;
    }
    if (p.rfind(L"\\\\?\\", 0) == 0 && p.size() >= 6 && p[5] == L':') return p.size() > 6 ? 7 : 6;
    return 0;
}

bool missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

std::optional<FolderId> id_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return id_of(info);
}

std::optional<FolderId> id_of_folder(HANDLE folder) { return id_of_handle(folder); }

UniqueHandle open_named_folder(const std::string& path) {
    const std::wstring w = long_path_form(path);
    if (w.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    return open_folder_path(w);
}

NamedFolder open_with_lineage(const std::string& path) {
    NamedFolder out;
    out.folder = open_named_folder(path);
    if (!out.folder) throw win_error(::GetLastError(), path);
    out.lineage = lineage_of(out.folder.get(), path);
    out.id = out.lineage.front();
    return out;
}

Lineage lineage_of(HANDLE folder, const std::string& path_text) {
    const std::optional<FolderId> own = id_of_handle(folder);
    if (!own) throw win_error(::GetLastError(), path_text);
    Lineage out{*own};
    // Room for the longest path there is: wine answers a short buffer with an error, not the size.
    std::wstring final_path(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(folder, final_path.data(), DWORD(final_path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= final_path.size()) throw win_error(n == 0 ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE, path_text);
    final_path.resize(n);
    const size_t head = root_length(final_path);
    if (head == 0) return out;  // a path of another form: nothing above it can be named
    while (final_path.size() > head && final_path.back() == L'\\') final_path.pop_back();
    // Each folder above, by its path: these are looks at identities, never acts on anything.
    for (std::wstring above = final_path; out.size() < kMaxLevels;) {
        if (above.size() <= head) break;
        const size_t cut = above.rfind(L'\\');
        if (cut == std::wstring::npos || cut + 1 < head) break;
        above.resize(cut + 1 < head ? head : cut + 1);
        if (above.size() > head) above.pop_back();  // "C:\a\" -> "C:\a"; the root keeps its '\'
        const UniqueHandle up = open_folder_path(above);
        if (!up) throw win_error(::GetLastError(), path_text + "\\..");
        const std::optional<FolderId> id = id_of_handle(up.get());
        if (!id) throw win_error(::GetLastError(), path_text + "\\..");
        if (*id != out.back()) out.push_back(*id);
    }
    return out;
}

void refuse_destination_in_source(const std::string& destination, const Lineage& source) {
    std::wstring at = long_path_form(destination);
    if (at.empty()) throw win_error(ERROR_INVALID_NAME, destination);
    const size_t head = root_length(at);
    UniqueHandle nearest;
    for (;;) {
        nearest = open_folder_path(at);
        if (nearest) break;
        const DWORD err = ::GetLastError();
        while (at.size() > head && at.back() == L'\\') at.pop_back();
        const size_t cut = at.rfind(L'\\');
        if (!missing(err) || head == 0 || at.size() <= head || cut == std::wstring::npos || cut + 1 < head)
            throw win_error(err, destination);
        at.resize(cut + 1 <= head ? head : cut);
    }
    if (lies_in(lineage_of(nearest.get(), destination), source.front()))
        throw BackupError("la cartella di destinazione coincide con la cartella sorgente o si trova al suo interno");
}

}  // namespace salvadex
