// recover-bench: the recovery library's operations as the window and salvadex-backup call them,
// timed by run_recover_bench.sh against find, stat and cp -a.
//
//   recover-bench search DEST TEXT [CURRENT]      distinct paths found; first batch's time on stderr
//   recover-bench versions DEST REL [CURRENT]     versions found
//   recover-bench recover DEST FOLDER INTO        the whole backup folder into INTO; the report
#include <chrono>
#include <iostream>
#include <string>

#include "recover/recovery.h"
#include "recover/search.h"
#include "recover/versions.h"

using namespace salvadex::recover;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: recover-bench search DEST TEXT [CURRENT] | versions DEST REL [CURRENT] | recover DEST FOLDER INTO\n";
        return 2;
    }
    const std::string cmd = argv[1];
    // The source plays no part in these reads; the destination's own folder stands in for it.
    const RecoverSetup setup{argv[2], argv[2], argc > 4 && cmd != "recover" ? argv[4] : ""};
    try {
        if (cmd == "search") {
            const auto start = std::chrono::steady_clock::now();
            double first_ms = -1;
            const auto folders = list_backup_folders(setup);
            SearchResults results(folders.size());
            search_backups(setup, folders, argv[3], results, {}, [&](SearchBatch&&) {
                if (first_ms < 0)
                    first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            });
            std::cerr << "first batch after " << first_ms << " ms\n";
            std::cout << results.size() << '\n';
            return 0;
        }
        if (cmd == "versions") {
            const auto folders = list_backup_folders(setup);
            std::cout << find_versions(setup, folders, argv[3]).size() << '\n';
            return 0;
        }
        if (cmd == "recover" && argc == 5) {
            const RecoverReport r = recover_item(setup, {"", argv[3], argv[4]}, {});
            std::cout << r.message << '\n';
            return r.result == RecoverReport::Result::done ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 2;
}
