#include "mirror/rdcw_notifier_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "mirror/rdcw_translator.h"

namespace salvadex {

namespace {

using Clock = RdcwTranslator::Clock;

constexpr char kRootLostLine[] =
    "La cartella osservata è stata spostata o eliminata: l'osservazione delle modifiche si ferma";

// What a read asks for: names of files and folders, writes, sizes, attributes, creations.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;

std::wstring to_wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string to_utf8(const wchar_t* wide, std::size_t size) {
    if (size == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? to_utf8(text, n) : "errore " + std::to_string(code);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return EACCES;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED: return ENOTSUP;
        default: return EIO;
    }
}

// Where the open folder is now; empty when the system cannot tell.
std::wstring final_path(HANDLE h) {
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n >= out.size()) {
        out.resize(n);
        n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= out.size()) return {};
    out.resize(n);
    return out;
}

bool is_real_folder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The file system as the translator asks it: folders by their identity, links never followed.
class WinRdcwSystem final : public RdcwSystem {
public:
    std::optional<FolderId> folder_id(const std::string& path) override { return id_of_path(to_wide(path)); }

    bool list_folder(const std::string& path, std::vector<RdcwEntry>& entries) override {
        std::wstring folder = to_wide(path);
        if (folder.empty()) return false;
        if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) return false;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            RdcwEntry e{to_utf8(name.data(), name.size()), is_real_folder(data.dwFileAttributes), {}};
            if (e.name.empty()) continue;
            if (e.is_folder) {
                const std::optional<FolderId> id = id_of_path(folder + name);
                if (!id) continue;  // gone meanwhile, or became something else
                e.id = *id;
            }
            entries.push_back(std::move(e));
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
        return true;
    }

private:
    static std::optional<FolderId> id_of_path(const std::wstring& path) {
        if (path.empty()) return std::nullopt;
        HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info;
        const BOOL ok = ::GetFileInformationByHandle(h, &info);
        ::CloseHandle(h);
        if (!ok || !is_real_folder(info.dwFileAttributes)) return std::nullopt;
        const std::uint64_t index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        return FolderId{static_cast<decltype(FolderId::dev)>(info.dwVolumeSerialNumber),
                        static_cast<decltype(FolderId::ino)>(index)};
    }
};

// How long the wait may last: until the translator's next deadline, or for ever.
DWORD wait_timeout(const RdcwTranslator& translator) {
    const auto deadline = translator.next_deadline();
    if (!deadline) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

}  // namespace

RdcwNotifier::~RdcwNotifier() { stop(); }

int RdcwNotifier::open_watch(const std::string& root) {
    const std::wstring wide = to_wide(root);
    if (wide.empty()) return ENOENT;
    // Shared for deletion too: watching must not keep the user from renaming or deleting.
    HANDLE folder = ::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return errno_of(::GetLastError());
    HANDLE io = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!io || !wake) {
        const DWORD err = ::GetLastError();
        if (io) ::CloseHandle(io);
        if (wake) ::CloseHandle(wake);
        ::CloseHandle(folder);
        return errno_of(err);
    }
    folder_ = folder;
    io_event_ = io;
    stop_event_ = wake;
    return 0;
}

void RdcwNotifier::wake() { ::SetEvent(stop_event_); }

void RdcwNotifier::close_watch() {
    for (void** handle : {&folder_, &io_event_, &stop_event_}) {
        if (*handle) ::CloseHandle(*handle);
        *handle = nullptr;
    }
}

void RdcwNotifier::watch(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip,
                         std::promise<int>& started) {
    const std::atomic<bool>& stop = stop_requested();
    const HANDLE folder = folder_;
    const HANDLE io_event = io_event_;
    const HANDLE stop_event = stop_event_;
    const auto log = callbacks.log;
    const auto changes_lost = callbacks.on_changes_lost;
    // Events wait here for the handler, which may be busy copying: the system's buffer is read
    // between any two events, so a burst of changes waits in memory instead of overflowing it.
    // A loss of changes (none) takes its turn among them: the re-read it asks for must come after
    // the events read before it, or one of those, handled later, would undo what it brought in.
    std::deque<std::optional<ChangeEvent>> backlog;
    const auto deliver = std::move(callbacks.on_event);
    callbacks.on_event = [&backlog](const ChangeEvent& event) { backlog.emplace_back(event); };
    callbacks.on_changes_lost = [&backlog, changes_lost] {
        if (!changes_lost) return;
        if (backlog.empty()) changes_lost();
        else backlog.emplace_back(std::nullopt);
    };

    // Two buffers: the next read goes into one while the other is translated. DWORD-aligned, as
    // the records are.
    const std::size_t words = std::max<std::size_t>(buffer_bytes_ / sizeof(DWORD), 1);
    const DWORD buffer_bytes = static_cast<DWORD>(words * sizeof(DWORD));
    std::unique_ptr<DWORD[]> buffers[2] = {std::make_unique<DWORD[]>(words), std::make_unique<DWORD[]>(words)};
    int current = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_event;
    bool pending = false;
    DWORD failure = ERROR_SUCCESS;

    const auto issue = [&] {
        ::ResetEvent(io_event);
        if (!::ReadDirectoryChangesW(folder, buffers[current].get(), buffer_bytes, TRUE, kFilter, nullptr, &overlapped,
                                     nullptr)) {
            failure = ::GetLastError();
            return false;
        }
        pending = true;
        return true;
    };

    if (!issue()) {
        started.set_value(errno_of(failure));
        return;
    }
    started.set_value(0);

    WinRdcwSystem system;
    RdcwTranslator translator(system, std::move(callbacks), std::move(skip), &stop);
    // Records of changes made meanwhile wait in the system: the tree is learnt after the first
    // read was asked for.
    translator.start(root);

    // The root renamed or moved (itself or a folder above it) sends no record of its own, and
    // the records that follow would name items under a path that no longer exists: the watch
    // ends as it does on Linux when the root goes.
    const std::wstring where = final_path(folder);

    // Takes a completed read, asks for the next one at once and translates what came.
    const auto complete = [&] {
        DWORD got = 0;
        const BOOL ok = ::GetOverlappedResult(folder, &overlapped, &got, FALSE);
        pending = false;
        const std::wstring now_at = where.empty() ? std::wstring() : final_path(folder);
        if (!now_at.empty() && now_at != where) {
            failure = ERROR_PATH_NOT_FOUND;
            return false;
        }
        const DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
        if (!ok && err != ERROR_NOTIFY_ENUM_DIR) {
            failure = err;
            return false;
        }
        const int filled = current;
        current = 1 - current;
        if (!issue()) return false;
        if (!ok) translator.overflowed();
        else translator.feed(reinterpret_cast<const unsigned char*>(buffers[filled].get()), got, Clock::now());
        return true;
    };
    // Everything completed by now, without waiting.
    const auto read_ready = [&] {
        while (!stop && ::WaitForSingleObject(io_event, 0) == WAIT_OBJECT_0)
            if (!complete()) return false;
        translator.tick(Clock::now());
        return true;
    };

    const HANDLE handles[2] = {stop_event, io_event};
    bool healthy = true;
    while (!stop && healthy) {
        const DWORD ready = ::WaitForMultipleObjects(2, handles, FALSE, backlog.empty() ? wait_timeout(translator) : 0);
        if (ready == WAIT_OBJECT_0) break;
        if (ready == WAIT_FAILED) {
            failure = ::GetLastError();
            healthy = false;
            break;
        }
        healthy = read_ready();
        while (healthy && !backlog.empty() && !stop) {
            const std::optional<ChangeEvent> next = std::move(backlog.front());
            backlog.pop_front();
            if (next) deliver(*next);
            else changes_lost();
            healthy = read_ready();
        }
    }

    if (pending) {
        // The read must be over before its buffer and OVERLAPPED go.
        ::CancelIoEx(folder, &overlapped);
        DWORD got = 0;
        ::GetOverlappedResult(folder, &overlapped, &got, TRUE);
    }
    if (!healthy && !stop) {
        const DWORD attributes = ::GetFileAttributesW(to_wide(root).c_str());
        const bool gone = attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (log) {
            if (gone) log(kRootLostLine);
            else log("Osservazione delle modifiche interrotta: " + error_text(failure));
        }
        if (changes_lost) changes_lost();
    }
}

std::unique_ptr<ChangeNotifier> make_change_notifier() { return std::make_unique<RdcwNotifier>(); }

}  // namespace salvadex
