#include "app/headless/executable_folder.h"

#include <windows.h>

#include <string>

namespace salvadex::headless {

std::filesystem::path executable_folder() {
    // The system's own record of the module the process was started from.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n)).parent_path();
        if (buffer.size() >= 32768) return {};  // no Windows path is longer
        buffer.resize(buffer.size() * 2);       // the path was cut short
    }
}

}  // namespace salvadex::headless
