// What the change notifier costs while it waits, and how often a big write is reported.
//
//   mirror-bench idle [FOLDERS=10000] [SECONDS=5]
//       Watches a fresh tree of FOLDERS folders (100 per folder, two levels) and prints the resident
//       memory before and after the watches are set, per folder, the kernel's own memory for the
//       watches when /proc/slabinfo can be read, and the CPU time used over SECONDS idle seconds.
//   mirror-bench big-write [MIB=1024]
//       Writes a file of MIB MiB in 1 MiB chunks inside a watched folder and prints the modified
//       events it led to (the handler does nothing, so this counts reports, not copies).
//
// The trees go to a temporary folder (TMPDIR) and are removed at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle") return idle(argc > 2 ? std::atol(argv[2]) : 10000, argc > 3 ? std::atoi(argv[3]) : 5);
    if (mode == "big-write") return big_write(argc > 2 ? std::atol(argv[2]) : 1024);
    std::cerr << "usage:\n  mirror-bench idle [FOLDERS=10000] [SECONDS=5]\n  mirror-bench big-write [MIB=1024]\n";
    return 2;
}
