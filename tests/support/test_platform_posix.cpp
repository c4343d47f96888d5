/*
 * Implements the test platform helpers with POSIX and Linux calls, each one independent of the
 * others and keeping no state of its own.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "support/test_platform.h"

namespace salvadex::test {

std::filesystem::path make_temp_folder(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so tmpl then holds the name of the folder it made.
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

void set_env(const char* name, const std::optional<std::string>& value, bool overwrite) {
    if (value) {
        setenv(name, value->c_str(), overwrite ? 1 : 0);
    } else {
        unsetenv(name);
    }
}

void make_removable(const std::filesystem::path& folder) {
    // chattr +i stops even root.
    std::system(("chattr -R -i '" + folder.string() + "' 2>/dev/null").c_str());
    // With an error code, permissions reports a failure there instead of throwing, which keeps
    // this best effort.
    std::error_code ec;
    std::filesystem::permissions(folder, std::filesystem::perms::all, ec);
}

const char* local_time_limits() { return nullptr; }

void reload_time_zone() { tzset(); }

size_t thread_count() {
    size_t n = 0;
    // Linux shows one entry here per thread; the dot test below skips "." and "..".
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

bool under_wine() { return false; }

}  // namespace salvadex::test
