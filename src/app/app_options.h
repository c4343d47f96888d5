// What the controller takes from outside; the defaults are the real program's.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backup_worker.h"
#include "app/diagnostic_log.h"
#include "engine/disk_space.h"
#include "mirror/change_notifier.h"
#include "settings/date_time.h"
#include "ui/dialogs.h"

namespace salvadex {

struct AppOptions {
    // The folder looked at first for backup_config.json; the executable's folder when unset.
    std::optional<std::filesystem::path> exe_dir;
    // The executable that start at login registers (UTF-8); the running one when unset.
    std::optional<std::string> exe_path;
    // Message boxes and folder choosers; the platform's own when unset.
    std::shared_ptr<Dialogs> dialogs;
    NowFn now = system_now;
    LogFn log = log_line;
    // Starts the worker thread of one run; the detached worker of start_backup_worker when unset.
    WorkerStarter start_worker;
    // The folder of resources packed with the program, where the icon is looked for first; the
    // resources linked into it when unset.
    std::optional<std::filesystem::path> resource_root;
    // Whether the desktop has a notification area right now; the platform is asked when unset.
    std::function<bool()> tray_available;
    // Makes the change notifier of the live mirror; the platform's when unset.
    std::function<std::unique_ptr<ChangeNotifier>()> make_notifier;
    // How long after a failed start the change watcher is tried again.
    std::chrono::milliseconds watcher_retry{60'000};
    // How often the watch over silent failures looks at the clock and the change watcher.
    std::chrono::milliseconds health_check{60'000};
    // The room on the destination's disk; the system is asked when unset.
    std::function<std::optional<DiskSpace>(const std::string& destination)> disk_space;
};

}  // namespace salvadex
