// The live mirror as the program wires it, on the platform's own change notifier: events pass
// the filter of the program's own folders, go to the change handler with the real delay timer,
// and lost changes ask for the whole copy to be brought in line. A sequence of real changes is
// made in the source; then the current backup folder must equal the source within a bounded
// wait: kind, content, modification time and permission bits of every item, link targets.
// Folder times are left out: a copy written into a folder changes that folder's time, and only a
// run gives every folder its source's times back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "mirror/change_notifier.h"
#include "mirror/delay_timer.h"
#include "mirror/event_scope.h"
#include "mirror/file_change_handler.h"
#include "mirror/journal_fixture.h"
#include "support/test_platform.h"
#ifdef __linux__
#include "mirror/inotify_notifier.h"
#endif

namespace salvadex::test {

class LiveSequenceFixture : public JournalFixture {
public:
    struct Item {
        char kind = '?';  // 'd' folder, 'f' file, 'l' link, 's' anything else
        std::string content;
        std::filesystem::file_time_type mtime{};
        std::filesystem::perms perms{};
        bool operator==(const Item&) const = default;
    };
    using Tree = std::map<std::string, Item>;

    ~LiveSequenceFixture() override {
        open_gate();  // a reader held at the gate could not stop
        if (notifier_) notifier_->stop();
        timer_.reset();  // drops what waits before the handler and the operations go
    }

    // Moves the source and the destination (the current backup folder is made directly in the
    // destination, under the same name) before start().
    void relocate(const std::string& new_source, const std::string& new_destination) {
        source = new_source;
        dest = new_destination;
        backup = text(path(dest) / "backup_20240101_000000");
        std::filesystem::create_directories(path(source));
        std::filesystem::create_directories(path(backup));
        state.set_current_backup_folder(backup);
        record_origin(*config, backup, source, dest);
    }

    // Starts watching the source; notifier: the platform's own unless given.
    void start(std::unique_ptr<ChangeNotifier> notifier = nullptr) {
        notifier_ = notifier ? std::move(notifier) : make_change_notifier();
        handler_ = FileChangeHandler::create(ops, *timer_);
        NotifierCallbacks callbacks;
        callbacks.on_event = deliver_outside_own_folders(
            [this, h = handler_](const ChangeEvent& e) {
                pass_gate();
                h->on_event(e);
            },
            [this] { return std::pair(source, dest); });
        callbacks.log = [this](const std::string& line) { note("log: " + line); };
        callbacks.on_changes_lost = [h = handler_] { h->on_changes_lost(); };
        state.monitoring_enabled = true;
        ASSERT_TRUE(notifier_->start(source, std::move(callbacks), {}));
#ifdef __linux__
        // The folders below the root are watched on the watcher thread: changes made before are
        // the next run's.
        if (auto* inotify = dynamic_cast<InotifyNotifier*>(notifier_.get()))
            ASSERT_TRUE(inotify->wait_until_watching(std::chrono::seconds(10)));
#endif
        // Windows watches the whole tree once the first read is asked for; wine's server sets up
        // its watches of the folders below afterwards, and changes made meanwhile never reach
        // any reader (seen: the first changes in each folder missing).
        if (under_wine()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // While the gate is closed, the first event delivered holds the notifier's reader, as a busy
    // machine would: the kernel's queue then fills with nobody reading it.
    void close_gate() {
        std::lock_guard lock(gate_mutex_);
        gate_closed_ = true;
    }
    void open_gate() {
        {
            std::lock_guard lock(gate_mutex_);
            gate_closed_ = false;
        }
        gate_opened_.notify_all();
    }

    static Tree snapshot(const std::string& top, const std::string& leave_out = {}) {
        namespace fs = std::filesystem;
        Tree out;
        std::error_code ec;
        const fs::path root = path(top);
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const fs::path p = it->path();
            const std::string rel = path_to_utf8(p.lexically_relative(root).generic_string());
            if (!leave_out.empty() && (rel == leave_out || rel.rfind(leave_out + "/", 0) == 0)) {
                if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
                continue;
            }
            Item item;
            const fs::file_status st = fs::symlink_status(p, ec);
            item.perms = st.permissions();
            if (fs::is_symlink(st)) {
                item.kind = 'l';
                item.content = path_to_utf8(fs::read_symlink(p, ec));
                item.perms = {};  // what a link's own bits are is up to the system
            } else if (fs::is_directory(st)) {
                item.kind = 'd';
            } else if (fs::is_regular_file(st)) {
                item.kind = 'f';
                item.content = read(text(p));
                item.mtime = fs::last_write_time(p, ec);
            } else {
                item.kind = 's';
            }
            out[rel] = item;
        }
        return out;
    }

    // The first difference between a tree of the source and one of the backup folder.
    static std::string first_difference(const Tree& s, const Tree& b) {
        for (const auto& [rel, item] : s) {
            const auto it = b.find(rel);
            if (it == b.end()) return "missing from the backup: " + rel;
            if (it->second.kind != item.kind) return "another kind in the backup: " + rel;
            if (it->second.content != item.content)
                return "another content in the backup: " + rel + " \"" + it->second.content + "\" for \"" +
                       item.content + "\"";
            if (it->second.mtime != item.mtime) return "another time in the backup: " + rel;
            if (it->second.perms != item.perms) return "other permissions in the backup: " + rel;
        }
        for (const auto& [rel, item] : b)
            if (!s.count(rel)) return "left in the backup: " + rel;
        return {};
    }

    // The first difference between the source and the backup folder; empty when there is none.
    std::string difference(const std::string& leave_out = {}) {
        return first_difference(snapshot(source, leave_out), snapshot(backup));
    }

    // Waits for the backup folder to equal the source while the mirror works on: the wait ends
    // when they are equal, or once nothing has changed (the journal, the backup's items, the
    // first difference) for 10 s (wine: 40 s), at most 10 minutes in all. A busy machine makes
    // the mirror slower, never the test fail; the last difference when they never became equal.
    std::string difference_after_wait(const std::string& leave_out = {}) {
        using Clock = std::chrono::steady_clock;
        // Each file operation costs wine many times what it costs Windows: 1,200 files written
        // and their folder renamed take it about 15 s to carry over on an idle machine.
        const auto idle = under_wine() ? std::chrono::seconds(40) : std::chrono::seconds(10);
        const auto until = Clock::now() + std::chrono::minutes(10);
        auto since = Clock::now();
        Tree in_backup = snapshot(backup);
        std::string last = first_difference(snapshot(source, leave_out), in_backup);
        std::size_t entries = journal().size();
        while (!last.empty() && Clock::now() - since < idle && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Tree now = snapshot(backup);
            std::string differs = first_difference(snapshot(source, leave_out), now);
            const std::size_t now_entries = journal().size();
            if (differs != last || now != in_backup || now_entries != entries) since = Clock::now();
            in_backup = std::move(now);
            last = std::move(differs);
            entries = now_entries;
        }
        return last;
    }

    // The journal, one entry a line, to show with a failure.
    std::string journal_text() {
        std::string out;
        for (const std::string& e : journal()) out += e + "\n";
        return out;
    }

    void pass_gate() {
        std::unique_lock lock(gate_mutex_);
        gate_opened_.wait(lock, [this] { return !gate_closed_; });
    }

    std::mutex gate_mutex_;
    std::condition_variable gate_opened_;
    bool gate_closed_ = false;
    std::unique_ptr<ChangeNotifier> notifier_;
    std::unique_ptr<DelayTimer> timer_ = std::make_unique<DelayTimer>();
    std::shared_ptr<FileChangeHandler> handler_;
};

// One sequence: `arrange` prepares the source before the watch starts (its copy is made by hand,
// as the run before would have), `act` makes the changes while the mirror watches.
struct SequenceCase {
    const char* name;
    std::function<void(LiveSequenceFixture&)> arrange;
    std::function<void(LiveSequenceFixture&)> act;
};

}  // namespace salvadex::test
