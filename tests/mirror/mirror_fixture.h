// Fixture for the mirror's tests: the engine fixture's source/ and dest/ with a current backup
// folder dest/backup_20240101_000000, and a mirror context whose posts, refreshes, log lines and
// pauses are recorded (pauses take no time) in one journal, in the order they happened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "mirror/mirror_operations.h"
#include "mirror/origin_record.h"

namespace salvadex::test {

class MirrorFixture : public EngineFixture {
public:
    MirrorFixture() {
        backup = dest + "/backup_20240101_000000";
        outside = root + "/outside";
        fs::create_directories(backup);
        fs::create_directories(outside);
        source_setting = source;
        dest_setting = dest;
        state.set_current_backup_folder(backup);
        // Made from these very folders, as a run records it.
        salvadex::test::record_origin(*config, backup, source, dest);
        ops = std::make_shared<MirrorOperations>(mirror_context());
    }

    MirrorContext mirror_context() {
        return MirrorContext{
            [this] {
                std::lock_guard l(m);
                return std::pair(source_setting, dest_setting);
            },
            state,
            *config,
            guard,
            [this](const std::string& text) { note("status: " + text); },
            [this] { note("refresh"); },
            [this](const std::string& line) {
                std::lock_guard l(m);
                logs.push_back(line);
                journal.push_back("log: " + line);
            },
            [this](double seconds) { note("pause " + std::to_string(seconds).substr(0, 3)); },
            [this](const std::string& text) { note("notify: " + text); },
        };
    }

    void note(const std::string& entry) {
        std::lock_guard l(m);
        journal.push_back(entry);
    }

    std::vector<std::string> journal_copy() {
        std::lock_guard l(m);
        return journal;
    }

    // The journal's entries that begin with `kind` ("status: ", "log: ", "pause", "refresh").
    std::vector<std::string> only(const std::string& kind) {
        std::vector<std::string> out;
        for (const std::string& e : journal_copy())
            if (e.compare(0, kind.size(), kind) == 0) out.push_back(e);
        return out;
    }

    // Runs act as the user nobody (see run_as_nobody) and returns the journal it left there,
    // one entry a line; nullopt when that could not be done.
    std::optional<std::string> journal_as_nobody(const std::function<void()>& act) {
        return run_as_nobody([&] {
            act();
            std::string text;
            for (const std::string& e : journal_copy()) text += e + "\n";
            return text;
        });
    }

    std::string src(const std::string& rel) const { return source + "/" + rel; }
    std::string in_backup(const std::string& rel) const { return backup + "/" + rel; }

    // "{strerror(err)}: '{path}'", as the engine's failures read.
    static std::string os_text(int err, const std::string& path) {
        return std::string(std::strerror(err)) + ": '" + path + "'";
    }

    std::string backup, outside;
    std::string source_setting, dest_setting;
    std::vector<std::string> journal;
    std::shared_ptr<MirrorOperations> ops;
};

}  // namespace salvadex::test
