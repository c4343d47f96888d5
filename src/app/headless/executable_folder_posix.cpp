#include "app/headless/executable_folder.h"

#include <system_error>

namespace salvadex::headless {

std::filesystem::path executable_folder() {
    std::error_code ec;
    // The kernel's own record of the executable, symbolic links resolved as Qt does.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path();
}

}  // namespace salvadex::headless
