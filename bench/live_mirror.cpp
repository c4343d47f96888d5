#include "live_mirror.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

#include "mirror/event_scope.h"
#include "mirror/inotify_notifier.h"
#include "settings/backup_origin.h"

namespace salvadex::bench {

namespace {

constexpr long kLinesShown = 5;

}  // namespace

LiveMirror::LiveMirror(const std::string& source, const std::string& destination, const std::string& backup_folder,
                       const std::string& config_file)
    : source_(source), config_(config_file) {
    // The operations read the folders from the record at every call, as in the program.
    config_.set("source_folder", source);
    config_.set("destination_folder", destination);
    state_.set_current_backup_folder(backup_folder);
    // Made from these folders, as a run records it.
    const auto origin = [](const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return OriginFolder{path, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    };
    config_.set(kBackupOriginKey, origin_to_json({backup_folder, origin(source), origin(destination)}));
    MirrorContext ctx{
        [this] { return std::pair{stored_text(config_, "source_folder"), stored_text(config_, "destination_folder")}; },
        state_,
        config_,
        guard_,
        [](const std::string&) {},
        [] {},
        [this](const std::string& line) { log(line); },
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
        [](const std::string&) {},
    };
    ops_ = std::make_shared<MirrorOperations>(std::move(ctx));
    timer_ = std::make_unique<DelayTimer>();
    handler_ = FileChangeHandler::create(ops_, *timer_);
}

LiveMirror::~LiveMirror() {
    stop();
    timer_.reset();  // before the handler and the operations its tasks use
    handler_.reset();
    ops_.reset();
}

bool LiveMirror::start() {
    notifier_ = make_change_notifier();
    NotifierCallbacks callbacks;
    // As the program wires it: the filter of the program's own folders (which passes
    // everything here, the destination lying outside the source), and lost changes bring the
    // whole copy in line.
    const auto folders = [this] {
        return std::pair{stored_text(config_, "source_folder"), stored_text(config_, "destination_folder")};
    };
    callbacks.on_event = deliver_outside_own_folders(
        [handler = handler_](const ChangeEvent& event) { handler->on_event(event); }, folders);
    callbacks.log = [this](const std::string& line) { log(line); };
    callbacks.on_changes_lost = [handler = handler_] { handler->on_changes_lost(); };
    if (!notifier_->start(source_, std::move(callbacks), {})) return false;
    state_.monitoring_enabled = true;
    auto* inotify = dynamic_cast<InotifyNotifier*>(notifier_.get());
    return !inotify || inotify->wait_until_watching(std::chrono::minutes(10));
}

void LiveMirror::stop() {
    if (notifier_) notifier_->stop();
    notifier_.reset();
    state_.monitoring_enabled = false;
}

void LiveMirror::log(const std::string& line) {
    if (log_lines_++ < kLinesShown) std::cerr << "log: " << line << '\n';
}

}  // namespace salvadex::bench
