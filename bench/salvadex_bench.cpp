// Runs one engine operation on real folders, for timing from the outside (bench/run_bench.sh),
// and makes the reproducible trees the benchmark works on.
//
//   salvadex-bench full SOURCE BACKUP_FOLDER [PREVIOUS_FOLDER]   (shares unchanged files from it)
//   salvadex-bench incremental SOURCE BACKUP_FOLDER LAST_BACKUP_TIME   (ISO 8601 local time)
//   salvadex-bench cleanup DESTINATION [SOURCE]   (an empty folder of its own when no SOURCE)
//   salvadex-bench make-tree DIR FILES FOLDERS MIN_BYTES MAX_BYTES BIG_FILES BIG_MIB SEED
//   salvadex-bench make-mixed-tree DIR SEED
//
// --background first runs the operation at the priority of a program's run (BackgroundPriority).
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "engine/background_priority.h"
#include "engine/backup_engine.h"
#include "engine/copy_file_posix.h"
#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "make_trees.h"
#include "settings/config_store.h"
#include "settings/date_time.h"

namespace {

using namespace salvadex;

int usage() {
    std::cerr << "usage (--background first: at a run's priority):\n"
                 "  salvadex-bench full SOURCE BACKUP_FOLDER [PREVIOUS_FOLDER]\n"
                 "  salvadex-bench incremental SOURCE BACKUP_FOLDER LAST_BACKUP_TIME\n"
                 "  salvadex-bench cleanup DESTINATION [SOURCE]\n"
                 "  salvadex-bench make-tree DIR FILES FOLDERS MIN_BYTES MAX_BYTES BIG_FILES BIG_MIB SEED\n"
                 "  salvadex-bench make-mixed-tree DIR SEED\n";
    return 2;
}

// An engine as the program sets it up, with callbacks that cost next to nothing: progress
// posts are only counted, log lines go to standard error.
struct Harness {
    ConfigStore config{std::filesystem::temp_directory_path() / "salvadex-bench-unused.json"};
    RunState state;
    FileGuard guard;
    std::atomic<long> posts{0};
    BackupEngine engine{EngineContext{config, state, guard,
                                      [this](double, const std::string&) { posts.fetch_add(1, std::memory_order_relaxed); },
                                      [](bool, const std::string&) {},
                                      [](const std::string& line) { std::cerr << line << '\n'; }}};

    Harness() { state.backup_running = true; }
};

}  // namespace

int main(int argc, char** argv) {
    const bool background = argc > 1 && std::string(argv[1]) == "--background";
    if (background) --argc, ++argv;
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    const BackgroundPriority low(background);
    try {
        if (cmd == "full" && (argc == 4 || argc == 5)) {
            Harness h;
            make_dirs(argv[3]);
            const long count = h.engine.full_backup(argv[2], argv[3], argc == 5 ? argv[4] : std::string());
            // As a run ends: what the pass saw is recorded beside the folder, for the next passes.
            h.engine.record_folder_completed(argv[3], argv[2]);
            std::cout << count << '\n';
            return 0;
        }
        if (cmd == "incremental" && argc == 5) {
            const auto last = parse_iso(argv[4]);
            if (!last) {
                std::cerr << "not an ISO 8601 local time: " << argv[4] << '\n';
                return 2;
            }
            Harness h;
            h.state.set_last_backup_time(*last);
            const long count = h.engine.realtime_backup(argv[2], argv[3]);
            std::cout << count << '\n';
            return 0;
        }
        if (cmd == "cleanup" && (argc == 3 || argc == 4)) {
            Harness h;
            if (argc == 4) {
                h.engine.cleanup_marked_folders(argv[2], argv[3]);
                return 0;
            }
            // The clean-up keeps clear of the source; an empty one of its own costs nothing.
            std::string source = (std::filesystem::temp_directory_path() / "salvadex-bench-source-XXXXXX").string();
            if (!::mkdtemp(source.data())) throw std::runtime_error("mkdtemp failed");
            h.engine.cleanup_marked_folders(argv[2], source);
            ::rmdir(source.c_str());
            return 0;
        }
        if (cmd == "make-tree" && argc == 10) {
            return bench::make_tree(argv[2], std::atol(argv[3]), std::atol(argv[4]), std::strtoull(argv[5], nullptr, 10),
                             std::strtoull(argv[6], nullptr, 10), std::atol(argv[7]),
                             std::strtoull(argv[8], nullptr, 10), std::strtoull(argv[9], nullptr, 10));
        }
        if (cmd == "make-mixed-tree" && argc == 4) return bench::make_mixed_tree(argv[2], std::strtoull(argv[3], nullptr, 10));
    } catch (const std::exception& e) {
        std::cerr << "Errore durante il backup: " << e.what() << '\n';
        return 1;
    }
    return usage();
}
