// The worker thread of one backup run, and the way its progress and report reach the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/diagnostic_log.h"
#include "app/progress_relay.h"
#include "ui/qt_ui_poster.h"
#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "settings/config_store.h"

namespace salvadex {

// Everything a worker needs, held by shared_ptr so that it stays valid however long the worker
// outlives the window. The two handlers run on the UI thread, through the channel only.
struct WorkerLink {
    std::shared_ptr<ConfigStore> config;
    std::shared_ptr<RunState> state;
    std::shared_ptr<FileGuard> guard;
    std::shared_ptr<PostChannel> channel;
    std::function<void(const ProgressUpdate&)> on_progress;
    // The run's one report, with the progress that was still waiting to be shown, if any.
    std::function<void(bool success, const std::string& message, std::optional<ProgressUpdate>)> on_report;
    LogFn log;
    NowFn now;
};

// Starts a detached worker that runs the backup from source into destination. Throws
// std::system_error when no thread can be started.
std::thread::id start_backup_worker(WorkerLink link, std::string source, std::string destination);

using WorkerStarter = std::function<std::thread::id(WorkerLink, std::string, std::string)>;

}  // namespace salvadex
