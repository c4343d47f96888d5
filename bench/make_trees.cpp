#include "make_trees.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <random>
#include <string_view>
#include <vector>

#include "engine/copy_file_posix.h"

namespace salvadex::bench {

namespace {

// The same bytes for the same seed on every machine: only the engine's raw output is used,
// never a distribution whose results the library may choose.
struct Rng {
    std::mt19937_64 gen;
    explicit Rng(uint64_t seed) : gen(seed) {}
    uint64_t below(uint64_t n) { return gen() % n; }
};

constexpr int64_t kBase = 1'600'000'000LL * 1'000'000'000LL;  // 2020, well in the past
constexpr int64_t kSpan = 365LL * 24 * 3600 * 1'000'000'000LL;

int64_t past_time(Rng& rng) { return kBase + int64_t(rng.below(uint64_t(kSpan))); }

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

}  // namespace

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

    for (long i = 0; i < files; ++i) {
        const std::string& folder = paths[rng.below(paths.size())];
        const uint64_t size = min_bytes + rng.below(max_bytes - min_bytes + 1);
        write_random_file(folder + "/file" + std::to_string(i) + ".dat", size, rng, past_time(rng));
    }
    for (long i = 0; i < big_files; ++i)
        write_random_file(paths[rng.below(paths.size())] + "/big" + std::to_string(i) + ".bin",
                          big_mib * 1024 * 1024, rng, past_time(rng));
    std::cout << "made " << files + big_files << " files in " << paths.size() << " folders\n";
    return 0;
}

namespace {

// What people and other systems put in names. No entry holds '/' or a NUL byte.
constexpr std::string_view kWords[] = {"report", "Foto di gruppo", "café crème", "Ñandú año", "Übersicht",
                                       "Ωμέγα", "日本語のメモ", "naïve résumé", "copia (2)", "final FINAL"};
constexpr std::string_view kEmoji[] = {"🎉", "📁", "🐱", "🚀", "👍🏽", "🇮🇹"};
constexpr std::string_view kExts[] = {".txt", ".jpg", ".dat", "", ".tar.gz", ".DOCX"};

template <size_t N>
std::string_view pick(const std::string_view (&from)[N], Rng& rng) {
    return from[rng.below(N)];
}

// A name that holds n, so names made with distinct n never clash. Names of deep folders stay
// short (long: false) so that the deepest paths keep well below PATH_MAX.
std::string odd_name(uint64_t n, Rng& rng, std::string_view ext, bool long_allowed) {
    const std::string num = std::to_string(n);
    std::string s;
    switch (rng.below(long_allowed ? 10 : 9)) {
    case 0: s = std::string(pick(kWords, rng)) + " " + num + "  copia"; break;
    case 1: s = " " + num + " " + std::string(pick(kWords, rng)) + " "; break;  // blanks at both ends
    case 2: s = std::string(pick(kEmoji, rng)) + " " + std::string(pick(kWords, rng)) + " " + num; break;
    case 3: s = (rng.below(2) ? "-" : "--") + num + (rng.below(2) ? " -rf" : "-n"); break;
    case 4: s = std::string(pick(kWords, rng)) + "\n" + num; break;
    case 5: s = "it's \"" + num + "\" $HOME *?[a]\\ & ;|`x`"; break;
    case 6: s = "." + std::string(pick(kWords, rng)) + num; break;
    case 9: {  // 250 to 255 bytes, the limit of most file systems, with characters of 1 to 4 bytes
        constexpr std::string_view units[] = {"é", "a", "🎉", " ", "Ω", "x"};
        const size_t target = 255 - rng.below(6);
        s = num + " ";
        for (;;) {
            const std::string_view u = pick(units, rng);
            if (s.size() + u.size() + ext.size() > target) break;
            s += u;
        }
        s.append(target - ext.size() - s.size(), 'x');
        break;
    }
    default: s = "item" + num; break;
    }
    return s + std::string(ext);
}

struct MixedFolder {
    std::string rel;  // "" for the root
    int depth;
};

std::string under(const std::string& dir, const std::string& rel) { return rel.empty() ? dir : dir + "/" + rel; }
std::string child(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

// A relative link target from folder `from` to the item at relative path `to`.
std::string target_from(const MixedFolder& from, const std::string& to) {
    std::string up;
    for (int i = 0; i < from.depth; ++i) up += "../";
    return up + to;
}

void make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) throw os_error(errno, path);
}

void make_link(const std::string& target, const std::string& path, Rng& rng) {
    if (::symlink(target.c_str(), path.c_str()) != 0) throw os_error(errno, path);
    const int64_t t = past_time(rng);
    const timespec times[2] = {{time_t(t / 1'000'000'000), long(t % 1'000'000'000)},
                               {time_t(t / 1'000'000'000), long(t % 1'000'000'000)}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

int make_mixed_tree(const std::string& dir, uint64_t seed) {
    Rng rng(seed);
    uint64_t n = 0;  // every name gets its own number
    make_dirs(dir);
    std::vector<MixedFolder> folders{{"", 0}};

    // A wide part: 20 folders of 15 sub-folders.
    for (int t = 0; t < 20; ++t) {
        const MixedFolder top{odd_name(n++, rng, "", true), 1};
        make_folder(under(dir, top.rel));
        folders.push_back(top);
        for (int s = 0; s < 15; ++s) {
            const MixedFolder sub{child(top.rel, odd_name(n++, rng, "", true)), 2};
            make_folder(under(dir, sub.rel));
            folders.push_back(sub);
        }
    }
    const size_t wide = folders.size();

    // Deep chains, one to three tiny files on each level and a long name at the bottom.
    std::vector<std::string> files;  // relative paths, for the links
    long file_count = 0, link_count = 0;
    const auto add_file = [&](const MixedFolder& f, const std::string& name, uint64_t bytes) {
        const std::string rel = child(f.rel, name);
        write_random_file(under(dir, rel), bytes, rng, past_time(rng));
        files.push_back(rel);
        ++file_count;
    };
    for (int c = 0; c < 12; ++c) {
        MixedFolder f = folders[1 + rng.below(wide - 1)];
        const int levels = 30 + int(rng.below(16));
        for (int l = 0; l < levels; ++l) {
            f = {child(f.rel, odd_name(n++, rng, "", false)), f.depth + 1};
            make_folder(under(dir, f.rel));
            folders.push_back(f);
            for (uint64_t k = 1 + rng.below(3); k > 0; --k)
                add_file(f, odd_name(n++, rng, pick(kExts, rng), false), rng.below(4097));
        }
        add_file(f, odd_name(n++, rng, ".txt", true), rng.below(4097));
    }

    // Many tiny files (half of them under 257 bytes, a few empty) anywhere.
    for (int i = 0; i < 28'000; ++i) {
        const MixedFolder& f = folders[rng.below(folders.size())];
        const uint64_t bytes = rng.below(2) ? rng.below(257) : rng.below(4097);
        add_file(f, odd_name(n++, rng, pick(kExts, rng), true), bytes);
    }
    // Some of 100 KiB to 1 MiB, and one of 64 MiB at the top.
    for (int i = 0; i < 200; ++i) {
        const MixedFolder& f = folders[rng.below(folders.size())];
        add_file(f, odd_name(n++, rng, ".jpg", true), 100 * 1024 + rng.below(924 * 1024 + 1));
    }
    add_file(folders[0], "video 🎬 " + std::to_string(n++) + ".mkv", 64ULL * 1024 * 1024);

    // Links to files (relative, to a neighbour or across the tree), to folders, and to nothing.
    for (int i = 0; i < 600; ++i) {
        const MixedFolder& f = folders[rng.below(folders.size())];
        const std::string& to = files[rng.below(files.size())];
        make_link(target_from(f, to), under(dir, child(f.rel, odd_name(n++, rng, ".lnk", true))), rng);
        ++link_count;
    }
    for (int i = 0; i < 100; ++i) {
        const MixedFolder& f = folders[rng.below(folders.size())];
        const MixedFolder& to = folders[1 + rng.below(folders.size() - 1)];
        make_link(target_from(f, to.rel), under(dir, child(f.rel, odd_name(n++, rng, "", true))), rng);
        ++link_count;
    }
    for (int i = 0; i < 100; ++i) {
        const MixedFolder& f = folders[rng.below(folders.size())];
        const std::string target = rng.below(2) ? "../gone " + std::to_string(i) + ".txt"
                                                : "/nonexistent/salvadex bench/" + std::to_string(i);
        make_link(target, under(dir, child(f.rel, odd_name(n++, rng, ".lnk", true))), rng);
        ++link_count;
    }
    std::cout << "made " << file_count << " files and " << link_count << " links in " << folders.size() - 1
              << " folders\n";
    return 0;
}

}  // namespace salvadex::bench
