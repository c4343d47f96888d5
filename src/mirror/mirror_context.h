// What the mirror operations read and call on the controller's side, afresh at every call.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "settings/config_store.h"

namespace salvadex {

struct MirrorContext {
    // The source and destination folder settings as they are typed (not trimmed), read as one
    // consistent snapshot.
    std::function<std::pair<std::string, std::string>()> folder_settings;
    RunState& state;      // current_backup_folder, backup_running, backup_scheduled
    ConfigStore& config;  // the stored backup_scheduled
    FileGuard& guard;     // keeps a pass and a mirror operation from writing one file at once
    // Posts a status text to the UI thread; style and progress stay as they are. Never waits.
    std::function<void(const std::string&)> post_status;
    // Posts to the UI thread the request to arm the countdown tick 3000 ms later. Never waits.
    std::function<void()> request_countdown_refresh;
    std::function<void(const std::string&)> log;
    // The pauses between attempts; tests make them instant.
    std::function<void(double seconds)> pause;
    // Told, with the status text, when the mirror pauses because the folders of the current
    // backup are gone (a notification while the window is hidden). Never waits; may be empty.
    std::function<void(const std::string&)> notify_pause;
};

}  // namespace salvadex
