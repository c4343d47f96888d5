#include "app/headless/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <exception>
#include <memory>

#include "settings/path_text.h"

namespace salvadex::headless {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    if (!wide || count < 1) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> out;
    try {
        for (int i = 1; i < count; ++i) out.push_back(path_to_utf8(std::filesystem::path(wide.get()[i])));
    } catch (const std::exception&) {
        // Not even UTF-16 (a lone surrogate): the code page's reading is all there is.
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    return out;
}

}  // namespace salvadex::headless
