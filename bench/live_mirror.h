// The live mirror put together as the program puts it (src/app/monitoring.cpp: operations,
// change handler, delay timer and the platform's notifier), without Qt: status lines and
// countdown refreshes go nowhere, log lines are counted and the first few shown.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "mirror/change_notifier.h"
#include "mirror/delay_timer.h"
#include "mirror/file_change_handler.h"
#include "mirror/mirror_operations.h"
#include "settings/config_store.h"

namespace salvadex::bench {

class LiveMirror {
public:
    // Mirrors source into backup_folder (the current backup folder below destination); the
    // configuration record lives in config_file and is never saved.
    LiveMirror(const std::string& source, const std::string& destination, const std::string& backup_folder,
               const std::string& config_file);
    ~LiveMirror();

    // Starts the watcher; true once every folder of the tree is watched.
    bool start();
    void stop();
    long log_lines() const { return log_lines_.load(); }

private:
    void log(const std::string& line);

    std::string source_;
    ConfigStore config_;
    RunState state_;
    FileGuard guard_;
    std::shared_ptr<MirrorOperations> ops_;
    std::unique_ptr<DelayTimer> timer_;
    std::shared_ptr<FileChangeHandler> handler_;
    std::unique_ptr<ChangeNotifier> notifier_;
    std::atomic<long> log_lines_{0};
};

}  // namespace salvadex::bench
