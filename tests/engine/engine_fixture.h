// Shared fixture for engine tests: a temp folder with source/ and dest/, a config record on a
// temp file, run state, file guard, an EngineContext that records every progress post, report
// and log line, a settable clock, and a tree snapshot to compare folder trees.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/backup_engine.h"
#include "engine/file_guard.h"
#include "engine/run_state.h"
#include "settings/backup_origin.h"
#include "settings/config_store.h"
#include "settings/date_time.h"

namespace salvadex::test {

namespace fs = std::filesystem;

// Nanoseconds since the epoch; a readable way to give a file an exact mtime.
constexpr int64_t kSec = 1'000'000'000LL;

// What the snapshot keeps of one item.
struct NodeInfo {
    char type = '?';      // 'd' folder, 'f' regular file, 'l' symlink, 's' special
    std::string content;  // file bytes, or the link target; empty for folders
    int64_t mtime_ns = 0; // files and links only (folders change when written into)
    mode_t mode = 0;      // permission bits (files only)

    bool operator==(const NodeInfo& o) const {
        return type == o.type && content == o.content && mtime_ns == o.mtime_ns && mode == o.mode;
    }
};

inline std::ostream& operator<<(std::ostream& os, const NodeInfo& n) {
    return os << "{" << n.type << " mtime=" << n.mtime_ns << " mode=" << std::oct << n.mode << std::dec
              << " content=\"" << n.content.substr(0, 40) << "\"}";
}

using TreeSnapshot = std::map<std::string, NodeInfo>;  // relative path -> info

inline int64_t stat_mtime_ns(const struct stat& st) {
    return int64_t(st.st_mtim.tv_sec) * kSec + st.st_mtim.tv_nsec;
}
inline int64_t stat_atime_ns(const struct stat& st) {
    return int64_t(st.st_atim.tv_sec) * kSec + st.st_atim.tv_nsec;
}

inline struct stat lstat_or_throw(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("lstat failed: " + path + ": " + std::strerror(errno));
    return st;
}

// True when anything (a broken link too) stands at path.
inline bool lexists_path(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets atime and mtime (ns) without following a link; a negative atime keeps mtime for both.
inline void set_times_ns(const std::string& path, int64_t mtime_ns, int64_t atime_ns = -1) {
    if (atime_ns < 0) atime_ns = mtime_ns;
    timespec ts[2] = {{time_t(atime_ns / kSec), long(atime_ns % kSec)},
                      {time_t(mtime_ns / kSec), long(mtime_ns % kSec)}};
    if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed: " + path + ": " + std::strerror(errno));
}

// Map of every item below root (root itself excluded), by relative path. Never follows links.
inline TreeSnapshot snapshot_tree(const std::string& root) {
    TreeSnapshot out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string full = it->path().string();
        const std::string rel = full.substr(root.size() + (root.back() == '/' ? 0 : 1));
        const struct stat st = lstat_or_throw(full);
        NodeInfo n;
        if (S_ISDIR(st.st_mode)) {
            n.type = 'd';
        } else if (S_ISREG(st.st_mode)) {
            n.type = 'f';
            n.content = read_file(full);
            n.mtime_ns = stat_mtime_ns(st);
            n.mode = st.st_mode & 07777;
        } else if (S_ISLNK(st.st_mode)) {
            n.type = 'l';
            n.content = fs::read_symlink(it->path()).string();
            n.mtime_ns = stat_mtime_ns(st);
        } else {
            n.type = 's';
        }
        out[rel] = n;
    }
    return out;
}

// What differs between the source and the backup, a line per item, for the failure message.
inline std::string differences(const TreeSnapshot& source, const TreeSnapshot& backup) {
    std::ostringstream out;
    for (const auto& [rel, node] : source) {
        const auto it = backup.find(rel);
        if (it == backup.end()) out << "  missing from the backup: " << rel << ' ' << node << '\n';
        else if (!(it->second == node)) out << "  differs: " << rel << "\n    source " << node << "\n    backup " << it->second << '\n';
    }
    for (const auto& [rel, node] : backup)
        if (!source.count(rel)) out << "  only in the backup: " << rel << ' ' << node << '\n';
    return out.str();
}

// How many entries a destination holds besides the program's own records (".salvadex").
inline long entries_beside_records(const std::string& dest) {
    long n = 0;
    for (const auto& e : fs::directory_iterator(dest))
        if (e.path().filename() != ".salvadex") ++n;
    return n;
}

class EngineFixture : public ::testing::Test {
public:  // public, so table rows (lambdas) can reach the helpers
    EngineFixture() {
        std::string tmpl = (fs::temp_directory_path() / "salvadex-engine-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        source = root + "/source";
        dest = root + "/dest";
        fs::create_directories(source);
        fs::create_directories(dest);
        config_path = root + "/backup_config.json";
        config = std::make_unique<ConfigStore>(config_path);
        config->replace(default_record());
    }

    ~EngineFixture() override {
        // Immutable items would survive the removal; give them back first.
        for (const auto& p : immutable) set_immutable(p, false);
        std::error_code ec;
        fs::remove_all(root, ec);
        if (ec) (void)std::system(("rm -rf '" + root + "'").c_str());  // trees deeper than PATH_MAX
    }

    // chattr +i / -i; false when the file system or the machine does not allow it.
    bool set_immutable(const std::string& path, bool on) {
        const std::string cmd = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' >/dev/null 2>&1";
        const bool ok = std::system(cmd.c_str()) == 0;
        if (ok && on) immutable.push_back(path);
        return ok;
    }

    // Runs fn in a forked child that has given up root for nobody (uid/gid 65534), where file
    // permissions apply. Returns the text fn returned, or nullopt when the child could not
    // drop its privileges or died. The fixture's folder is opened to others first; callers set
    // the permissions of what lies inside.
    std::optional<std::string> run_as_nobody(const std::function<std::string()>& fn) {
        ::chmod(root.c_str(), 0755);
        // nobody may not make files here; the run lock is taken on a lock file that exists.
        ::close(::open((config_path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
        int pipefd[2];
        if (::pipe(pipefd) != 0) return std::nullopt;
        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            ::close(pipefd[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            std::string out;
            try {
                out = fn();
            } catch (const std::exception& e) {
                out = std::string("exception: ") + e.what();
            }
            for (size_t done = 0; done < out.size();) {
                const ssize_t n = ::write(pipefd[1], out.data() + done, out.size() - done);
                if (n <= 0) ::_exit(4);
                done += size_t(n);
            }
            ::_exit(0);
        }
        ::close(pipefd[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return out;
    }

    // Writes a file (with parents) at base/rel; base defaults to the source folder.
    // mtime_ns >= 0 sets both atime and mtime to it. Returns the full path.
    std::string write_file(const std::string& rel, const std::string& content, int64_t mtime_ns = -1,
                           const std::string& base = {}) {
        const std::string path = (base.empty() ? source : base) + "/" + rel;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out) throw std::runtime_error("write failed: " + path);
        if (mtime_ns >= 0) set_times_ns(path, mtime_ns);
        return path;
    }

    // Makes a folder (with parents) at base/rel; base defaults to the source folder.
    std::string make_dir(const std::string& rel, const std::string& base = {}) {
        const std::string path = (base.empty() ? source : base) + "/" + rel;
        fs::create_directories(path);
        return path;
    }

    // The context every engine call gets; the callbacks record into this fixture.
    EngineContext make_context() {
        EngineContext ctx{*config, state, guard, {}, {}, {}, {}};
        ctx.progress = [this](double v, const std::string& t) {
            {
                std::lock_guard l(m);
                progress.emplace_back(v, t);
            }
            if (on_progress) on_progress(v, t);
        };
        ctx.report = [this](bool ok, const std::string& t) {
            std::lock_guard l(m);
            reports.emplace_back(ok, t);
        };
        ctx.log = [this](const std::string& line) {
            std::lock_guard l(m);
            logs.push_back(line);
        };
        ctx.now = [this]() { return clock ? *clock : system_now(); };
        return ctx;
    }

    BackupEngine make_engine() { return BackupEngine(make_context()); }

    // Stops the run (clears backup_running) once `posts` progress posts have been made.
    void stop_after_posts(size_t posts) {
        on_progress = [this, posts](double, const std::string&) {
            std::lock_guard l(m);
            if (progress.size() >= posts) state.backup_running = false;
        };
    }

    // The instant of a local wall-clock time.
    static time_t local_time(int year, int month, int day, int hour, int minute, int second = 0) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }

    // Sets the clock to a local wall-clock time.
    void set_clock(int year, int month, int day, int hour, int minute, int second, int micro = 0) {
        const time_t t = local_time(year, month, day, hour, minute, second);
        clock = TimePoint(std::chrono::seconds(t)) + std::chrono::microseconds(micro);
    }

    // Records `folder` as made from the fixture's source into the folder holding it, as a run does.
    void record_origin(const std::string& folder) {
        const std::string into = fs::path(folder).parent_path().string();
        struct stat s {}, d {};
        if (::stat(source.c_str(), &s) != 0 || ::stat(into.c_str(), &d) != 0) throw std::runtime_error("stat failed");
        config->set(kBackupOriginKey,
                    origin_to_json({folder, {source, uint64_t(s.st_dev), uint64_t(s.st_ino)},
                                    {into, uint64_t(d.st_dev), uint64_t(d.st_ino)}}));
    }

    bool has_log(const std::string& line) const {
        for (const auto& l : logs)
            if (l == line) return true;
        return false;
    }

    std::string root, source, dest, config_path;
    std::unique_ptr<ConfigStore> config;
    RunState state;
    FileGuard guard;

    std::mutex m;
    std::vector<std::pair<double, std::string>> progress;
    std::vector<std::pair<bool, std::string>> reports;
    std::vector<std::string> logs;
    std::function<void(double, const std::string&)> on_progress;  // called after recording
    std::optional<TimePoint> clock;                               // nullopt: system_now
    std::vector<std::string> immutable;                           // made immutable by set_immutable
};

}  // namespace salvadex::test
