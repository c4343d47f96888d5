// Where backup_config.json lives.
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "settings/config_store.h"
#include "settings/user_folders.h"

namespace salvadex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "backup_config.json";

// The per-user settings folder "Salvadex", made with its parents.
std::optional<fs::path> user_settings_folder() {
    const fs::path base = user_settings_base();
    if (base.empty()) return std::nullopt;
    const fs::path folder = base / "Salvadex";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // An existing folder is no error for create_directories.
    if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

}  // namespace

bool _is_dir_writable(const fs::path& folder) {
    const fs::path probe = folder / ".writetest.tmp";
    try {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "ok";
        // Buffered bytes may reach the disk only at close, so a full disk can show up just here,
        // and fail() must be read afterwards.
        out.close();
        if (out.fail()) return false;
        std::error_code ec;
        // remove returns false when the probe is already gone, which also counts as not writable.
        return fs::remove(probe, ec) && !ec;
    } catch (...) {
        return false;
    }
}

// The choice rests on which folder can be used now, not on where a configuration file already
// lies.
fs::path get_config_path(const fs::path& exe_dir) {
    try {
        // An empty exe_dir is skipped, since the probe would then be a relative path and test the
        // working folder instead.
        if (!exe_dir.empty() && _is_dir_writable(exe_dir)) return exe_dir / kFileName;
        if (auto folder = user_settings_folder()) return *folder / kFileName;
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        return ec ? fs::path(kFileName) : cwd / kFileName;
    } catch (...) {
        return fs::path(kFileName);  // the working folder, named relatively
    }
}

}  // namespace salvadex
