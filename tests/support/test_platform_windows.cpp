#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>

#include "support/test_platform.h"

namespace salvadex::test {

std::filesystem::path make_temp_folder(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed() ^ GetCurrentProcessId());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (prefix + "-" + std::to_string(random() % 1'000'000'000));
        std::error_code ec;
        if (std::filesystem::create_directory(folder, ec)) return folder;  // false when it exists
    }
    std::abort();
}

// _putenv_s changes the C runtime's copy and the process environment both; an empty value
// removes the variable.
void set_env(const char* name, const std::optional<std::string>& value, bool overwrite) {
    if (!overwrite && std::getenv(name)) return;
    _putenv_s(name, value ? value->c_str() : "");
}

// A read-only attribute makes DeleteFile fail.
void make_removable(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const DWORD attributes = GetFileAttributesW(it->path().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            SetFileAttributesW(it->path().c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        }
    }
}

// The Windows C runtime takes TZ only as "tzn[+|-]hh[:mm[:ss]][dzn]", with the US dates of summer
// time, knows no tz database names and converts no local time before 1970. Under wine 8, mktime
// moreover applies no summer time at all for such a TZ (localtime does): a wine difference.
const char* local_time_limits() {
    return "the Windows C runtime takes no POSIX TZ rule and no tz database name (summer time follows US "
           "dates; under wine mktime ignores it) and converts no local time before 1970";
}

void reload_time_zone() { _tzset(); }

size_t thread_count() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    size_t n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
    ::CloseHandle(snapshot);
    return n;
}

std::string read_file_shared(const std::filesystem::path& file) {
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buffer[64 * 1024];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(h);
    return out;
}

// wine's ntdll exports its version; Windows' does not.
bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace salvadex::test
