#include "app/stack_trace.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace salvadex {

namespace {

// The file name of the module holding the address ("salvadex.exe", "KERNEL32.DLL"), or "?".
std::string module_name_of(void* address, std::uintptr_t& base) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return "?";
    }
    base = reinterpret_cast<std::uintptr_t>(module);
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "?";
    std::string name(path, n);
    const size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Windows keeps no symbol names in the program: each frame is its module and the offset in it,
// which addr2line turns into a function and a line given the unstripped executable.
void write_stack_trace(std::FILE* out) {
    std::fputs("Traccia dello stack:\n", out);
    void* frames[64];
    const USHORT count = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
        std::uintptr_t base = 0;
        const std::string module = module_name_of(frames[i], base);
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        std::fprintf(out, "  %s+0x%llx [0x%llx]\n", module.c_str(), static_cast<unsigned long long>(address - base),
                     static_cast<unsigned long long>(address));
    }
    if (count == 0) std::fputs("  (nessun frame disponibile)\n", out);
    std::fflush(out);
}

}  // namespace salvadex
