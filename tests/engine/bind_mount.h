// A bind mount for a test's lifetime: one folder shown at two places, which only device and
// inode tell apart. Tests run as root; `ok` is false where mounting is not allowed.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace salvadex::test {

struct BindMount {
    BindMount(const std::string& from, const std::string& to) : target(to) {
        std::filesystem::create_directories(to);
        ok = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() {
        if (ok) ::umount2(target.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    std::string target;
    bool ok = false;
};

}  // namespace salvadex::test
