// A mirror on the platform's own file system, built only of what every platform has: a temporary
// folder with source/ and dest/ holding the current backup folder dest/backup_20240101_000000,
// and MirrorOperations whose status posts, countdown refreshes, log lines and pauses (instant)
// are recorded in one journal, in the order they happened. Paths are UTF-8 texts with the
// platform's separator, as the change notifier reports them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_guard.h"
#include "engine/os_types.h"
#include "engine/run_state.h"
#include "mirror/mirror_operations.h"
#include "mirror/origin_record.h"
#include "settings/config_store.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace salvadex::test {

class JournalFixture : public ::testing::Test {
public:
    using Path = std::filesystem::path;

    JournalFixture()
        : root_path(make_temp_folder("salvadex-mirror")),
          config(std::make_unique<ConfigStore>(root_path / "backup_config.json")) {
        std::filesystem::create_directories(root_path / "source");
        std::filesystem::create_directories(root_path / "dest" / "backup_20240101_000000");
        config->replace(default_record());
        source = text(root_path / "source");
        dest = text(root_path / "dest");
        backup = text(root_path / "dest" / "backup_20240101_000000");
        state.set_current_backup_folder(backup);
        // Made from these very folders, as a run records it.
        record_origin(*config, backup, source, dest);
        ops = std::make_shared<MirrorOperations>(context());
    }
    ~JournalFixture() override {
        make_removable(root_path);
        std::error_code ec;
        std::filesystem::remove_all(root_path, ec);
    }

    MirrorContext context() {
        return MirrorContext{
            [this] { return std::pair(source, dest); },
            state,
            *config,
            guard,
            [this](const std::string& t) { note("status: " + t); },
            [this] { note("refresh"); },
            [this](const std::string& line) { note("log: " + line); },
            [this](double seconds) { note("pause " + std::to_string(seconds).substr(0, 3)); },
            [this](const std::string& text) { note("notify: " + text); },
        };
    }

    void note(const std::string& entry) {
        std::lock_guard l(m_);
        journal_.push_back(entry);
    }
    std::vector<std::string> journal() {
        std::lock_guard l(m_);
        return journal_;
    }

    static std::string text(const Path& p) { return path_to_utf8(p.lexically_normal()); }
    static Path path(const std::string& t) { return path_from_utf8(t); }

    // The full path text of rel (names separated by '/') below the source, the backup folder.
    static std::string below(const std::string& base, const std::string& rel) {
        std::string out = base;
        for (const char c : "/" + rel) out += c == '/' ? kPathSeparator : c;
        return out;
    }
    std::string src(const std::string& rel) const { return below(source, rel); }
    std::string in_backup(const std::string& rel) const { return below(backup, rel); }

    static void write(const std::string& full, const std::string& content) {
        std::filesystem::create_directories(path(full).parent_path());
        std::ofstream out(path(full), std::ios::binary | std::ios::trunc);
        out << content;
    }
    // Shared for deletion: a copy read here while the mirror replaces it must not fail the mirror.
    static std::string read(const std::string& full) { return read_file_shared(path(full)); }
    static bool exists(const std::string& full) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(path(full), ec));
    }

    // Waits up to `limit` for `holds`, looking every 20 ms; what it says at the end.
    static bool eventually(const std::function<bool()>& holds,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!holds()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Waits until the journal has stayed unchanged for `quiet` (at most `limit`): the notifier
    // and the mirror have caught up with what was done so far.
    bool settled(std::chrono::milliseconds quiet = std::chrono::milliseconds(1500),
                 std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        size_t seen = journal().size();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - since < quiet) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const size_t now = journal().size();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            }
        }
        return true;
    }

    Path root_path;
    std::unique_ptr<ConfigStore> config;
    RunState state;
    FileGuard guard;
    std::string source, dest, backup;
    std::shared_ptr<MirrorOperations> ops;

private:
    std::mutex m_;
    std::vector<std::string> journal_;
};

}  // namespace salvadex::test
