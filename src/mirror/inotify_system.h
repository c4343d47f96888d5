// The kernel and the file system as the inotify translator sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mirror/inotify_translator.h"

namespace salvadex {

// inotify_add_watch, or a stand-in for it (tests make it fail as at the watch limit).
using InotifyAddWatch = int (*)(int fd, const char* path, std::uint32_t mask);

class KernelInotifySystem final : public InotifySystem {
public:
    KernelInotifySystem(int inotify_fd, InotifyAddWatch add_watch);

    int add_watch(const std::string& path, std::uint32_t mask) override;
    void remove_watch(int wd) override;
    std::optional<FolderId> folder_id(const std::string& path) override;
    bool list_folder(const std::string& path, bool follow_link, std::vector<NotifierEntry>& entries) override;

private:
    int fd_;
    InotifyAddWatch add_watch_;
};

}  // namespace salvadex
