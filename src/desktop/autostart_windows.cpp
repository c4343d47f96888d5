// The Run value: HKEY_CURRENT_USER\<key path>, value <name>, type REG_SZ, read, written and deleted
// through the registry API. The key is opened (never created) for each call and closed after it.
#include "desktop/windows_api.h"

#include <string>
#include <vector>

#include "desktop/autostart.h"

namespace salvadex {

namespace {

// An explicit length is passed, so the count from the first call excludes a terminator and is the
// exact size of the string the second call fills. Empty text returns early because the API reports
// a zero length as an error. Malformed UTF-8 makes the sizing call fail, which throws here instead
// of storing altered text in the registry.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) throw AutostartError("testo non valido: '" + text + "'");
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
    return wide;
}

// Unlike widen, a failed conversion gives an empty string and no AutostartError, so error_text can
// use it while such an exception is being built.
std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

// "[WinError 5] Accesso negato." with the system's own words for the code.
std::string error_text(LSTATUS code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the cast argument, hence the LocalFree below. IGNORE_INSERTS leaves placeholders
    // such as %1 alone, since no arguments are supplied for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring words = (length != 0 && buffer != nullptr) ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end with a line break, which would split the log line.
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ')) {
        words.pop_back();
    }
    return "[WinError " + std::to_string(static_cast<long>(code)) + "] " + narrow(words);
}

bool is_missing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// The Run key, opened with the given access and closed when this goes.
class RunKey {
public:
    // A failed open does not throw: callers must check status() before using get(), and can tell a
    // missing key from other failures.
    RunKey(const std::string& key_path, REGSAM access) {
        status_ = RegOpenKeyExW(HKEY_CURRENT_USER, widen(key_path).c_str(), 0, access, &key_);
    }
    ~RunKey() {
        if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    LSTATUS status() const { return status_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_INVALID_HANDLE;
};

}  // namespace

std::string autostart_key_path() { return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"; }

std::string running_executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // A result equal to the buffer size means truncation; a smaller one is the full length
        // without the terminator.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) throw AutostartError(error_text(static_cast<LSTATUS>(GetLastError())));
        if (n < buffer.size()) return narrow(std::wstring(buffer.data(), n));
        // Doubling from 260 passes 16640 and reaches 33280, the last size tried; that exceeds the
        // longest path Windows supports.
        if (buffer.size() >= 32768) throw AutostartError(error_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);  // the path was cut short
    }
}

// The quotes keep a path with spaces in one piece. Nothing needs escaping, because a Windows file
// name cannot contain a double quote.
std::string autostart_command_for(const std::string& exe_path) { return "\"" + exe_path + "\""; }

// Each end is stripped on its own, so an unquoted path matches too. With an argument, as in
// "C:\a.exe" --x, the inner quote and the rest remain and the comparison fails.
bool autostart_command_names(const std::string& command, const std::string& exe_path) {
    size_t first = 0;
    size_t last = command.size();
    while (first < last && command[first] == '"') ++first;
    while (last > first && command[last - 1] == '"') --last;
    return command.compare(first, last - first, exe_path) == 0;
}

// A missing value is an ordinary answer (Kind::missing), but a Run key that cannot be opened, even
// because it is absent, throws.
AutostartValue read_autostart_value(const std::string& key_path, const std::string& name) {
    const RunKey key(key_path, KEY_READ);
    if (key.status() != ERROR_SUCCESS) throw AutostartError(error_text(key.status()));
    const std::wstring value_name = widen(name);
    // The value may grow between asking its size and reading it: ask again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        // With no data buffer, this call reports only the type and the size in bytes.
        LSTATUS status = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) return {};
        if (status != ERROR_SUCCESS) throw AutostartError(error_text(status));
        if (type != REG_SZ) return {AutostartValue::Kind::other, {}};

        // One more character than asked for: the stored text need not end with its terminator.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
        // The spare character is not offered to the API, so it stays zero. A 10-byte value gets a
        // buffer of 6 characters, of which 5 may be filled.
        DWORD got = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
        status = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type,
                                  reinterpret_cast<LPBYTE>(data.data()), &got);
        if (status == ERROR_MORE_DATA) continue;
        // The value can also be deleted or change type between the two calls, so both checks are
        // repeated.
        if (status == ERROR_FILE_NOT_FOUND) return {};
        if (status != ERROR_SUCCESS) throw AutostartError(error_text(status));
        if (type != REG_SZ) return {AutostartValue::Kind::other, {}};
        std::wstring text(data.data(), got / sizeof(wchar_t));
        // The byte count includes a stored terminator: "abc" arrives as 8 bytes, 4 characters, and
        // is cut back to 3.
        const size_t end = text.find(L'\0');
        if (end != std::wstring::npos) text.resize(end);
        return {AutostartValue::Kind::text, narrow(text)};
    }
    // Reached only when the value outgrew its buffer on all eight attempts.
    throw AutostartError(error_text(ERROR_MORE_DATA));
}

void write_autostart_value(const std::string& key_path, const std::string& name, const std::string& command) {
    const RunKey key(key_path, KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) throw AutostartError(error_text(key.status()));
    const std::wstring data = widen(command);
    // The registry counts bytes, not characters: "ab" is stored as (2 + 1) * 2 = 6.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));  // with the terminator
    const LSTATUS status = RegSetValueExW(key.get(), widen(name).c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) throw AutostartError(error_text(status));
}

// An absent key and an absent value both give false, so a repeated delete is harmless; other
// errors, such as denied access, throw.
bool delete_autostart_value(const std::string& key_path, const std::string& name) {
    const RunKey key(key_path, KEY_SET_VALUE);
    if (is_missing(key.status())) return false;
    if (key.status() != ERROR_SUCCESS) throw AutostartError(error_text(key.status()));
    const LSTATUS status = RegDeleteValueW(key.get(), widen(name).c_str());
    if (is_missing(status)) return false;
    if (status != ERROR_SUCCESS) throw AutostartError(error_text(status));
    return true;
}

}  // namespace salvadex
