// Runs one engine operation on real folders, for timing from the outside (bench/run_bench.sh),
// and makes the reproducible trees the benchmark works on.
//
//   salvadex-bench full SOURCE BACKUP_FOLDER
//   salvadex-bench incremental SOURCE BACKUP_FOLDER LAST_BACKUP_TIME   (ISO 8601 local time)
//   salvadex-bench cleanup DESTINATION [SOURCE]   (an empty folder of its own when no SOURCE)
//   salvadex-bench make-tree DIR FILES FOLDERS MIN_BYTES MAX_BYTES BIG_FILES BIG_MIB SEED
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "settings/config_store.h"
#include "settings/date_time.h"

namespace {

using namespace salvadex;

int usage() {
    std::cerr << "usage:\n"
                 "  salvadex-bench full SOURCE BACKUP_FOLDER\n"
                 "  salvadex-bench incremental SOURCE BACKUP_FOLDER LAST_BACKUP_TIME\n"
                 "  salvadex-bench cleanup DESTINATION [SOURCE]\n"
                 "  salvadex-bench make-tree DIR FILES FOLDERS MIN_BYTES MAX_BYTES BIG_FILES BIG_MIB SEED\n";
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

// The same bytes for the same seed on every machine: only the engine's raw output is used,
// never a distribution whose results the library may choose.
struct Rng {
    std::mt19937_64 gen;
    explicit Rng(uint64_t seed) : gen(seed) {}
    uint64_t below(uint64_t n) { return gen() % n; }
};

void write_random_file(const std::string& path, uint64_t bytes, Rng& rng, int64_t mtime_ns) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw os_error(errno, path);
    std::vector<uint64_t> buf(8192);
    while (bytes > 0) {
        for (auto& w : buf) w = rng.gen();
        const size_t n = size_t(std::min<uint64_t>(bytes, buf.size() * sizeof(uint64_t)));
        if (::write(fd, buf.data(), n) != ssize_t(n)) {
            const int err = errno;
            ::close(fd);
            throw os_error(err, path);
        }
        bytes -= n;
    }
    // Distinct times to the nanosecond, as files edited over months have.
    const timespec times[2] = {{time_t(mtime_ns / 1'000'000'000), long(mtime_ns % 1'000'000'000)},
                               {time_t(mtime_ns / 1'000'000'000), long(mtime_ns % 1'000'000'000)}};
    ::futimens(fd, times);
    ::close(fd);
}

// FOLDERS folders two levels deep (about sqrt(FOLDERS) at the top), FILES files of MIN..MAX
// bytes spread over them at random, and BIG_FILES files of BIG_MIB MiB.
int make_tree(const std::string& dir, long files, long folders, uint64_t min_bytes, uint64_t max_bytes,
              long big_files, uint64_t big_mib, uint64_t seed) {
    Rng rng(seed);
    std::vector<std::string> paths;
    long top = 1;
    while (top * top < folders) ++top;
    for (long t = 0; t < top && long(paths.size()) < folders; ++t) {
        const std::string parent = dir + "/dir" + std::to_string(t);
        paths.push_back(parent);
        for (long s = 0; s + 1 < top && long(paths.size()) < folders; ++s)
            paths.push_back(parent + "/sub" + std::to_string(s));
    }
    for (const std::string& p : paths) make_dirs(p);

    const int64_t base = 1'600'000'000LL * 1'000'000'000LL;  // 2020, well in the past
    const int64_t span = 365LL * 24 * 3600 * 1'000'000'000LL;
    for (long i = 0; i < files; ++i) {
        const std::string& folder = paths[rng.below(paths.size())];
        const uint64_t size = min_bytes + rng.below(max_bytes - min_bytes + 1);
        write_random_file(folder + "/file" + std::to_string(i) + ".dat", size, rng,
                          base + int64_t(rng.below(uint64_t(span))));
    }
    for (long i = 0; i < big_files; ++i)
        write_random_file(paths[rng.below(paths.size())] + "/big" + std::to_string(i) + ".bin",
                          big_mib * 1024 * 1024, rng, base + int64_t(rng.below(uint64_t(span))));
    std::cout << "made " << files + big_files << " files in " << paths.size() << " folders\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    try {
        if (cmd == "full" && argc == 4) {
            Harness h;
            make_dirs(argv[3]);
            const long count = h.engine.full_backup(argv[2], argv[3]);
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
            return make_tree(argv[2], std::atol(argv[3]), std::atol(argv[4]), std::strtoull(argv[5], nullptr, 10),
                             std::strtoull(argv[6], nullptr, 10), std::atol(argv[7]),
                             std::strtoull(argv[8], nullptr, 10), std::strtoull(argv[9], nullptr, 10));
        }
    } catch (const std::exception& e) {
        std::cerr << "Errore durante il backup: " << e.what() << '\n';
        return 1;
    }
    return usage();
}
