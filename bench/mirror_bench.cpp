// What the change notifier costs while it waits, how often a big write is reported, and how fast
// the live mirror brings new files into the current backup folder.
//
//   mirror-bench idle [FOLDERS=10000] [SECONDS=5]
//       Watches a fresh tree of FOLDERS folders (100 per folder, two levels) and prints the resident
//       memory before and after the watches are set, per folder, the kernel's own memory for the
//       watches when /proc/slabinfo can be read, and the CPU time used over SECONDS idle seconds.
//   mirror-bench big-write [MIB=1024]
//       Writes a file of MIB MiB in 1 MiB chunks inside a watched folder and prints the modified
//       events it led to (the handler does nothing, so this counts reports, not copies).
//   mirror-bench latency [FILES=1000] [GAP_MS=3] [BYTES=4096]
//       Runs the live mirror as the program wires it (operations, change handler, delay timer,
//       notifier) and creates FILES files one by one, GAP_MS apart; for each, the time from its
//       close in the source to its complete copy (size and nanosecond mtime) in the current
//       backup folder, seen through inotify on the backup side. Prints p50, p99 and the worst.
//   mirror-bench burst [FILES=10000] [FOLDERS=10] [SECONDS=1] [BYTES=1024] [ROUNDS=3]
//       The same mirror; FILES files are written across FOLDERS folders, evenly spread over
//       SECONDS, ROUNDS times. For each round: the time until every file has its complete copy
//       (or how many never got one), then, all deleted at once, until every copy is gone; the
//       resident memory at the peak (sampled) and afterwards; then the CPU time of 5 idle
//       seconds. Rounds after the first show whether memory grows.
//
// The trees go to a temporary folder (TMPDIR) and are removed at the end.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "live_mirror.h"
#include "mirror/inotify_notifier.h"

namespace {

using namespace salvadex;
using namespace std::chrono_literals;

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// Bytes held by the kernel's inotify watch marks, or -1 when /proc/slabinfo cannot be read.
long long inotify_slab_bytes() {
    std::ifstream in("/proc/slabinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("inotify_inode_mark ", 0) != 0) continue;
        std::istringstream fields(line);
        std::string name;
        long long active = 0, total = 0, size = 0;
        fields >> name >> active >> total >> size;
        return active * size;
    }
    return -1;
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string make_temp_folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "salvadex-mirror-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        std::exit(1);
    }
    return tmpl;
}

void folder_name(int i, char* out) { std::snprintf(out, 16, "folder_%05d", i); }

int idle(long folders, int seconds) {
    const std::string root = make_temp_folder();
    long made = 0;
    char name[16], sub[16];
    for (int top = 0; made < folders; ++top) {
        folder_name(top, name);
        const std::string top_path = root + "/" + name;
        mkdir(top_path.c_str(), 0755);
        ++made;
        for (int i = 0; i < 99 && made < folders; ++i, ++made) {
            folder_name(i, sub);
            mkdir((top_path + "/" + sub).c_str(), 0755);
        }
    }

    std::atomic<long> events{0};
    NotifierCallbacks callbacks{[&](const ChangeEvent&) { ++events; },
                                [](const std::string& line) { std::cerr << line << '\n'; }, [] {}};
    const long rss_before = status_kib("VmRSS:");
    const long long slab_before = inotify_slab_bytes();
    const auto begin = std::chrono::steady_clock::now();
    InotifyNotifier notifier;
    if (!notifier.start(root, callbacks, {}) || !notifier.wait_until_watching(600s)) {
        perror("start");
        return 1;
    }
    const double scan_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::size_t watched = notifier.watched_folders();
    const long rss_after = status_kib("VmRSS:");
    const long long slab_after = inotify_slab_bytes();

    const double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu_idle = cpu_seconds() - cpu_before;
    notifier.stop();

    std::printf("folders watched:          %zu (tree of %ld folders, set up in %.2f s)\n", watched, made + 1, scan_s);
    std::printf("VmRSS before / after:     %ld KiB / %ld KiB (VmHWM %ld KiB)\n", rss_before, rss_after,
                status_kib("VmHWM:"));
    std::printf("resident bytes per folder: %.0f\n",
                static_cast<double>(rss_after - rss_before) * 1024.0 / static_cast<double>(watched));
    if (slab_before >= 0 && slab_after >= 0)
        std::printf("kernel watch marks per folder: %.0f bytes (inotify_inode_mark slab)\n",
                    static_cast<double>(slab_after - slab_before) / static_cast<double>(watched));
    std::printf("CPU over %d idle seconds: %.6f s; events meanwhile: %ld\n", seconds, cpu_idle, events.load());
    std::filesystem::remove_all(root);
    return 0;
}

int big_write(long mib) {
    const std::string root = make_temp_folder();
    std::atomic<long> modified{0}, other{0};
    NotifierCallbacks callbacks{[&](const ChangeEvent& e) {
                                    if (e.kind == ChangeEvent::Kind::modified) ++modified;
                                    else ++other;
                                },
                                [](const std::string& line) { std::cerr << line << '\n'; }, [] {}};
    InotifyNotifier notifier;
    if (!notifier.start(root, callbacks, {}) || !notifier.wait_until_watching(60s)) {
        perror("start");
        return 1;
    }
    const std::vector<char> chunk(1 << 20, 'x');
    const std::string path = root + "/big";
    const auto begin = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (long i = 0; i < mib; ++i)
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            perror("write");
            return 1;
        }
    close(fd);
    const double write_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::this_thread::sleep_for(2s);  // the close's report and any due one
    notifier.stop();
    std::printf("%ld MiB written in %.2f s: %ld modified events (%ld others)\n", mib, write_s, modified.load(),
                other.load());
    std::filesystem::remove_all(root);
    return 0;
}


// A file as its complete copy must be: name, size and modification time.
struct Written {
    std::string name;
    off_t size = 0;
    timespec mtime{};
};

// Creates name under dir with data (open, write, close); what its copy must match.
Written write_one(int dir, const std::string& name, const std::vector<char>& data) {
    Written w{name, 0, {}};
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat st;
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || ::fstat(fd, &st) != 0) {
        perror(name.c_str());
        std::exit(1);
    }
    ::close(fd);  // closing changes neither size nor times
    w.size = st.st_size;
    w.mtime = st.st_mtim;
    return w;
}

bool copy_complete(int backup_dir, const Written& w) {
    struct stat st;
    return ::fstatat(backup_dir, w.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_size == w.size && st.st_mtim.tv_sec == w.mtime.tv_sec && st.st_mtim.tv_nsec == w.mtime.tv_nsec;
}

int open_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        perror(path.c_str());
        std::exit(1);
    }
    return fd;
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A source folder, a destination with one backup folder made as a run makes it, and the
// mirror between them; removed at the end.
struct MirrorSetup {
    std::string root = make_temp_folder();
    std::string source = root + "/src";
    std::string destination = root + "/dst";
    std::string backup = destination + "/backup_20240101_000000";
    MirrorSetup() {
        for (const std::string* dir : {&source, &destination, &backup}) mkdir(dir->c_str(), 0755);
    }
    ~MirrorSetup() { std::filesystem::remove_all(root); }
};

int latency(long files, int gap_ms, long bytes) {
    MirrorSetup where;
    bench::LiveMirror mirror(where.source, where.destination, where.backup, where.root + "/backup_config.json");
    if (!mirror.start()) {
        perror("start");
        return 1;
    }
    const int source_dir = open_folder(where.source);
    const int backup_dir = open_folder(where.backup);
    // Woken by every copy renamed into place (and any other write) in the backup folder.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, where.backup.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB) < 0) {
        perror("inotify");
        return 1;
    }
    alignas(inotify_event) char drain[64 * 1024];
    const std::vector<char> data(static_cast<std::size_t>(bytes), 'x');
    std::vector<double> from_close, from_open;
    long late = 0;
    const std::string load_before = load_average();
    char name[32];
    for (long i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "file_%06ld.dat", i);
        const auto opened = std::chrono::steady_clock::now();
        const Written w = write_one(source_dir, name, data);
        const auto closed = std::chrono::steady_clock::now();
        const auto deadline = closed + 5s;
        bool done = copy_complete(backup_dir, w);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            pollfd p{watch, POLLIN, 0};
            ::poll(&p, 1, 100);
            while (::read(watch, drain, sizeof drain) > 0) {
            }
            done = copy_complete(backup_dir, w);
        }
        const auto copied = std::chrono::steady_clock::now();
        if (!done) {
            ++late;
            continue;
        }
        from_close.push_back(ms_between(closed, copied));
        from_open.push_back(ms_between(opened, copied));
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    mirror.stop();
    std::printf("%ld files of %ld bytes, %d ms apart; load average before %s, after %s\n", files, bytes, gap_ms,
                load_before.c_str(), load_average().c_str());
    if (from_close.empty()) {
        std::printf("no copy completed\n");
        return 1;
    }
    const double mean = std::accumulate(from_close.begin(), from_close.end(), 0.0) / static_cast<double>(from_close.size());
    std::printf("close -> complete copy: p50 %.2f ms, p99 %.2f ms, worst %.2f ms, mean %.2f ms\n",
                percentile(from_close, 50), percentile(from_close, 99), percentile(from_close, 100), mean);
    std::printf("open  -> complete copy: p50 %.2f ms, p99 %.2f ms\n", percentile(from_open, 50),
                percentile(from_open, 99));
    std::printf("copies missing after 5 s: %ld; mirror log lines: %ld\n", late, mirror.log_lines());
    return late == 0 ? 0 : 1;
}

struct Round {
    double written_s = 0, copied_s = -1;  // copied_s < 0: some never got a complete copy
    std::size_t lost = 0;
    double deleted_s = 0, gone_s = -1;  // gone_s < 0: some copies stayed
    std::size_t kept = 0;
    long rss_peak = 0, rss_done = 0, rss_settled = 0, anon_settled = 0;
};

// One burst: `files` files across the folders, evenly over `seconds`, then the wait until each
// has its complete copy and 1.5 s more for any report still due; then all are deleted at once
// and the wait until their copies are gone.
Round burst_round(int round, long files, double seconds, const std::vector<char>& data,
                  const std::vector<int>& source_dirs, const std::vector<int>& backup_dirs,
                  std::vector<Written>& written, std::vector<std::size_t>& waiting) {
    using Clock = std::chrono::steady_clock;
    const std::size_t folders = source_dirs.size();
    waiting.resize(static_cast<std::size_t>(files));
    std::iota(waiting.begin(), waiting.end(), 0);
    Round r;
    r.rss_peak = status_kib("VmRSS:");
    const auto begin = Clock::now();
    const auto pace = std::chrono::duration<double>(seconds / static_cast<double>(files));
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        char file[32];
        for (long i = 0; i < files; ++i) {
            std::snprintf(file, sizeof file, "r%d_%06ld.dat", round, i);
            const auto at = static_cast<std::size_t>(i);
            written[at] = write_one(source_dirs[at % folders], file, data);
            std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(pace * (i + 1)));
        }
        writing = false;
    });
    Clock::time_point written_at{}, progress_at{};
    for (;;) {
        r.rss_peak = std::max(r.rss_peak, status_kib("VmRSS:"));
        if (!writing) {
            if (writer.joinable()) {
                writer.join();
                written_at = progress_at = Clock::now();
            }
            const std::size_t left = waiting.size();
            std::erase_if(waiting, [&](std::size_t i) { return copy_complete(backup_dirs[i % folders], written[i]); });
            const auto now = Clock::now();
            if (waiting.empty()) {
                r.copied_s = ms_between(begin, now) / 1000.0;
                break;
            }
            if (waiting.size() < left) progress_at = now;
            if (now - progress_at > 10s) break;  // the rest is lost, not late
        }
        std::this_thread::sleep_for(5ms);
    }
    r.written_s = ms_between(begin, written_at) / 1000.0;
    r.lost = waiting.size();
    r.rss_done = status_kib("VmRSS:");
    std::this_thread::sleep_for(1500ms);

    // Then every file is deleted at once: each deletion waits its 0.1 s on the delay timer.
    const auto deleting = Clock::now();
    for (long i = 0; i < files; ++i) {
        const auto at = static_cast<std::size_t>(i);
        ::unlinkat(source_dirs[at % folders], written[at].name.c_str(), 0);
    }
    r.deleted_s = ms_between(deleting, Clock::now()) / 1000.0;
    waiting.resize(static_cast<std::size_t>(files));
    std::iota(waiting.begin(), waiting.end(), 0);
    progress_at = Clock::now();
    for (;;) {
        r.rss_peak = std::max(r.rss_peak, status_kib("VmRSS:"));
        const std::size_t left = waiting.size();
        std::erase_if(waiting, [&](std::size_t i) {
            struct stat st;
            return ::fstatat(backup_dirs[i % folders], written[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
        });
        const auto now = Clock::now();
        if (waiting.empty()) {
            r.gone_s = ms_between(deleting, now) / 1000.0;
            break;
        }
        if (waiting.size() < left) progress_at = now;
        if (now - progress_at > 10s) break;
        std::this_thread::sleep_for(5ms);
    }
    r.kept = waiting.size();
    std::this_thread::sleep_for(500ms);
    r.rss_settled = status_kib("VmRSS:");
    r.anon_settled = status_kib("RssAnon:");
    return r;
}

int burst(long files, long folders, double seconds, long bytes, int rounds) {
    MirrorSetup where;
    std::vector<int> source_dirs, backup_dirs;
    char name[32];
    for (long f = 0; f < folders; ++f) {
        folder_name(static_cast<int>(f), name);
        mkdir((where.source + "/" + name).c_str(), 0755);
        mkdir((where.backup + "/" + name).c_str(), 0755);
        source_dirs.push_back(open_folder(where.source + "/" + name));
        backup_dirs.push_back(open_folder(where.backup + "/" + name));
    }
    bench::LiveMirror mirror(where.source, where.destination, where.backup, where.root + "/backup_config.json");
    if (!mirror.start()) {
        perror("start");
        return 1;
    }
    // Everything the bench itself needs is made before the first figure.
    const std::vector<char> data(static_cast<std::size_t>(bytes), 'x');
    std::vector<Written> written(static_cast<std::size_t>(files), Written{std::string(24, ' '), 0, {}});
    std::vector<std::size_t> waiting(static_cast<std::size_t>(files));
    std::this_thread::sleep_for(500ms);
    const long rss_idle = status_kib("VmRSS:"), anon_idle = status_kib("RssAnon:");
    std::printf("%ld files of %ld bytes in %ld folders, %d round(s); load average before %s\n", files, bytes, folders,
                rounds, load_average().c_str());
    std::printf("idle before: VmRSS %ld KiB, RssAnon %ld KiB\n", rss_idle, anon_idle);
    bool all = true;
    for (int round = 1; round <= rounds; ++round) {
        const Round r = burst_round(round, files, seconds, data, source_dirs, backup_dirs, written, waiting);
        all = all && r.lost == 0 && r.kept == 0;
        std::printf("round %d: written in %.2f s; ", round, r.written_s);
        if (r.lost == 0) std::printf("all copied %.2f s after the first write\n", r.copied_s);
        else std::printf("NOT ALL COPIED: %zu files without a complete copy (none came for 10 s)\n", r.lost);
        std::printf("  deleted in %.2f s; ", r.deleted_s);
        if (r.kept == 0) std::printf("all copies gone %.2f s after the first deletion\n", r.gone_s);
        else std::printf("COPIES LEFT: %zu (none went for 10 s)\n", r.kept);
        std::printf("  VmRSS peak %ld KiB (sampled every 5 ms), when all copied %ld KiB, after the deletions %ld KiB "
                    "(RssAnon %ld KiB)\n",
                    r.rss_peak, r.rss_done, r.rss_settled, r.anon_settled);
    }
    const double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(5s);
    const double cpu_idle = cpu_seconds() - cpu_before;
    std::printf("afterwards: VmRSS %ld KiB, RssAnon %ld KiB (VmHWM %ld KiB); CPU over 5 idle seconds %.6f s\n",
                status_kib("VmRSS:"), status_kib("RssAnon:"), status_kib("VmHWM:"), cpu_idle);
    std::printf("mirror log lines: %ld; load average after %s\n", mirror.log_lines(), load_average().c_str());
    mirror.stop();
    for (int fd : source_dirs) ::close(fd);
    for (int fd : backup_dirs) ::close(fd);
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle") return idle(argc > 2 ? std::atol(argv[2]) : 10000, argc > 3 ? std::atoi(argv[3]) : 5);
    if (mode == "big-write") return big_write(argc > 2 ? std::atol(argv[2]) : 1024);
    if (mode == "latency")
        return latency(argc > 2 ? std::atol(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 3,
                       argc > 4 ? std::atol(argv[4]) : 4096);
    if (mode == "burst")
        return burst(argc > 2 ? std::atol(argv[2]) : 10000, argc > 3 ? std::max(1L, std::atol(argv[3])) : 10,
                     argc > 4 ? std::atof(argv[4]) : 1.0, argc > 5 ? std::atol(argv[5]) : 1024,
                     argc > 6 ? std::max(1, std::atoi(argv[6])) : 3);
    std::cerr << "usage:\n  mirror-bench idle [FOLDERS=10000] [SECONDS=5]\n  mirror-bench big-write [MIB=1024]\n"
                 "  mirror-bench latency [FILES=1000] [GAP_MS=3] [BYTES=4096]\n"
                 "  mirror-bench burst [FILES=10000] [FOLDERS=10] [SECONDS=1] [BYTES=1024] [ROUNDS=3]\n";
    return 2;
}
