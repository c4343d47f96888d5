// What a caller on another thread (the recovery window's worker, the command line) hands to
// long recovery work: a run flag it may clear at any time to stop it (as the engine's
// backup_running), and where progress and log lines go.
// The calls come on the working thread; a window posts them on to its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace salvadex::recover {

struct WorkHooks {
    // True while the work may go on; the caller clears it to stop. Read between items. Null:
    // never stopped.
    const std::atomic<bool>* running = nullptr;
    // The same the other way round, as a window's stop button sets it: true stops. Null: unused.
    const std::atomic<bool>* stop = nullptr;
    // Percent done (0 to 100, fractions allowed) and what is being done, in Italian.
    std::function<void(double percent, const std::string& text)> progress;
    // Diagnostic lines in Italian (an item that failed, a listing that could not be written).
    std::function<void(const std::string& line)> log;

    bool stopped() const {
        return (running && !running->load(std::memory_order_relaxed)) || (stop && stop->load(std::memory_order_relaxed));
    }
    void say(double percent, const std::string& text) const {
        if (progress) progress(percent, text);
    }
    void note(const std::string& line) const {
        if (log) log(line);
    }
};

// Where recovery works: the configured folders (UTF-8 texts as the configuration holds them) and
// the current backup folder (its path text or only its name; empty when there is none), which
// the live mirror may be writing into.
struct RecoverSetup {
    std::string source;
    std::string destination;
    std::string current_backup_folder;
};

}  // namespace salvadex::recover
