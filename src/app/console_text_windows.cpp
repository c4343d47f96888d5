#include "app/console_text.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

namespace salvadex {

namespace {

// The console behind the stream, or nullptr when the stream goes elsewhere (or nowhere: a
// program without a console has no valid descriptor for it).
HANDLE console_of(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

// Bytes that are no UTF-8 (a file name may hold any) come out as U+FFFD.
std::wstring utf16_of(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int in = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), in, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), in, wide.data(), n);
    return wide;
}

}  // namespace

void write_console_text(std::FILE* stream, std::string_view text) {
    const HANDLE console = console_of(stream);
    if (!console) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    std::fflush(stream);  // what went through the C library first comes first
    const std::wstring wide = utf16_of(text);
    // In pieces: older consoles refuse very large writes.
    constexpr size_t kPiece = 8192;
    for (size_t at = 0; at < wide.size();) {
        size_t n = std::min(kPiece, wide.size() - at);
        if (at + n < wide.size() && IS_HIGH_SURROGATE(wide[at + n - 1])) --n;  // a pair stays whole
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
        at += written;
    }
}

bool is_terminal(std::FILE* stream) { return console_of(stream) != nullptr; }

}  // namespace salvadex
