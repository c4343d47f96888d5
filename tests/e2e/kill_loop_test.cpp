// salvadex-backup killed with SIGKILL at random moments, over and over, while the source keeps
// changing: the configuration file must stay whole and the user's, no file in any backup folder
// may be torn, and a last run that is left alone must bring the current backup folder in line
// with the source.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/tool_runner.h"
#include "engine/engine_fixture.h"
#include "settings/config_store.h"

namespace salvadex::e2e {
namespace {

using test::read_file;
using test::set_times_ns;
using test::snapshot_tree;
using test::TreeSnapshot;
using test::differences;

constexpr int kTrials = 60;
constexpr uint64_t kDefaultSeed = 20261215;

// What a file or link at some path held: the hash and size of its bytes, or its link target.
std::string version_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return "link:" + fs::read_symlink(path).string();
    const std::string bytes = read_file(path.string());
    return "file:" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
}

bool is_temporary_name(const std::string& name) {
    static const std::regex pattern(R"(\.salvadex-[A-Za-z0-9]+\.tmp)");
    return std::regex_match(name, pattern);
}

// The source folder and every version each relative path has had, following renames: a copy
// left behind at an old name, or moved along to the new one, holds one of these.
class ChangingSource {
public:
    ChangingSource(fs::path root, std::mt19937_64& rng) : root_(std::move(root)), rng_(rng) {}

    void build() {
        for (const char* folder : {"documenti/2024/q1", "documenti/2025", "foto", "codice/lib", "vuota",
                                   "nome con spazi", "media"})
            fs::create_directories(root_ / folder);
        const std::vector<std::string> homes = {"", "documenti", "documenti/2024", "documenti/2024/q1",
                                                "documenti/2025", "foto", "codice", "codice/lib", "nome con spazi"};
        for (int i = 0; i < 320; ++i) {
            const std::string rel = join(homes[pick(homes.size())], "file_" + std::to_string(i) + ".dat");
            write(rel, random_bytes(pick(4097)), true);
        }
        write("media/grande_1.bin", random_bytes(1536 * 1024), true);
        write("media/grande_2.bin", random_bytes(3584 * 1024), true);
        for (const std::string odd : {"strano\nnome 'è' $HOME *?.txt", "\xff\xfe-non-utf8.bin", "-trattino", ".nascosto"})
            write(join("nome con spazi", odd), random_bytes(pick(2000)), true);
        fs::create_symlink("documenti/file_7.dat", root_ / "collegamento");
        fs::create_symlink("non/esiste", root_ / "foto" / "rotto");
        record("collegamento");
        record("foto/rotto");
    }

    // Zero to three changes of files; or, when the backup is known to match, sometimes one change
    // of the folder structure alone (see structure_pending).
    std::string edit(bool backup_in_sync) {
        std::string done;
        if (backup_in_sync && pick(6) == 0) {
            structure_pending_ = true;
            return change_structure();
        }
        for (size_t n = pick(4); n > 0; --n) done += change_a_file() + "; ";
        return done;
    }

    // A change of the folder structure waits for a run that completes before anything else
    // changes. Folders the backup lacks and folders the source lacks are paired as renames when
    // their numbers are equal, so two unrelated changes pending together could move a copy to a
    // place no file of the source ever had; one at a time, every pairing is a true rename.
    bool structure_pending() const { return structure_pending_; }
    void backup_matches() { structure_pending_ = false; }

    // Why a backup item at relative path rel is not one of the source's versions ("" when it is).
    std::string unexplained(const std::string& rel, const fs::path& item) const {
        const auto it = history_.find(rel);
        if (it == history_.end()) return "no such path ever existed in the source";
        const std::string v = version_of(item);
        return it->second.count(v) ? std::string() : "content " + v + " never stood there in the source";
    }

private:
    static std::string join(const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    }
    size_t pick(size_t n) { return size_t(rng_() % n); }

    std::string random_bytes(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t r = rng_();
            for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = char(r >> (8 * k));
        }
        return s;
    }

    void record(const std::string& rel) { history_[rel].insert(version_of(root_ / rel)); }

    // new_file: an old-looking file, as a fresh tree has: varied modes and nanosecond times.
    // Otherwise the kernel's time of the write, which lies after every earlier run.
    void write(const std::string& rel, const std::string& bytes, bool new_file) {
        const fs::path path = root_ / rel;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        if (new_file) {
            static constexpr mode_t kModes[] = {0644, 0600, 0755, 0640, 0444, 0700, 0664};
            ::chmod(path.c_str(), kModes[pick(std::size(kModes))]);
            const int64_t ns = int64_t(1'420'000'000 + pick(300'000'000)) * 1'000'000'000 + int64_t(pick(1'000'000'000));
            set_times_ns(path.string(), ns);
        }
        record(rel);
    }

    std::vector<std::string> items(bool folders) const {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
            const bool is_folder = it->is_directory() && !it->is_symlink();
            // Never resolved through a link: a link to a file would stand for that file.
            const bool regular = it->symlink_status().type() == fs::file_type::regular;
            if (is_folder == folders && (folders || regular)) out.push_back(it->path().lexically_relative(root_).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The history of every path below old_rel (or of old_rel itself) also belongs below new_rel.
    void carry_history(const std::string& old_rel, const std::string& new_rel) {
        std::map<std::string, std::set<std::string>> carried;
        for (const auto& [rel, versions] : history_) {
            if (rel == old_rel) carried[new_rel].insert(versions.begin(), versions.end());
            else if (rel.compare(0, old_rel.size() + 1, old_rel + "/") == 0)
                carried[new_rel + rel.substr(old_rel.size())].insert(versions.begin(), versions.end());
        }
        for (auto& [rel, versions] : carried) history_[rel].insert(versions.begin(), versions.end());
    }

    std::string change_a_file() {
        const std::vector<std::string> files = items(false);
        const std::vector<std::string> folders = items(true);
        const std::string file = files[pick(files.size())];
        const std::string parent = fs::path(file).parent_path().string();
        switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // The two big files keep their size class, so runs keep their length.
            const size_t size = file.rfind("media/", 0) == 0 ? (1 + pick(3)) * 1024 * 1024 + pick(4096) : pick(4097);
            write(file, random_bytes(size), false);
            return "modified " + file;
        }
        case 4:
        case 5: {
            const std::string rel = join(pick(3) ? folders[pick(folders.size())] : std::string(),
                                         "nuovo_" + std::to_string(++counter_) + ".txt");
            write(rel, random_bytes(pick(4097)), false);
            return "added " + rel;
        }
        case 6:
            if (file.rfind("media/", 0) == 0) return "kept " + file;
            fs::remove(root_ / file);
            return "deleted " + file;
        case 7:
        case 8: {
            const std::string to = join(pick(2) ? parent : folders[pick(folders.size())],
                                        "rinominato_" + std::to_string(++counter_) + "_" + fs::path(file).filename().string());
            fs::rename(root_ / file, root_ / to);
            carry_history(file, to);
            return "renamed " + file + " -> " + to;
        }
        default: {
            // A mode change alone leaves the modification time as it was, and runs that update
            // the current folder go by that time; a tool changing the mode touches it too here.
            static constexpr mode_t kModes[] = {0600, 0644, 0755, 0444, 0640};
            ::chmod((root_ / file).c_str(), kModes[pick(std::size(kModes))]);
            const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
            ::utimensat(AT_FDCWD, (root_ / file).c_str(), now, 0);
            return "chmod " + file;
        }
        }
    }

    std::string change_structure() {
        std::vector<std::string> folders = items(true);
        std::erase_if(folders, [](const std::string& f) { return f.rfind("media", 0) == 0; });
        // Every other folder may have been deleted by earlier trials: then one is added at the top.
        const std::string folder = folders.empty() ? std::string() : folders[pick(folders.size())];
        switch (folders.empty() ? 0 : pick(3)) {
        case 0: {
            const std::string rel = join(pick(2) ? folder : std::string(), "cartella_" + std::to_string(++counter_));
            fs::create_directories(root_ / rel);
            for (size_t n = pick(4); n > 0; --n) write(rel + "/f" + std::to_string(n), random_bytes(pick(4097)), false);
            return "added folder " + rel;
        }
        case 1:
            fs::remove_all(root_ / folder);
            return "deleted folder " + folder;
        default: {
            const std::string to = join(fs::path(folder).parent_path().string(), "spostata_" + std::to_string(++counter_));
            fs::rename(root_ / folder, root_ / to);
            carry_history(folder, to);
            return "renamed folder " + folder + " -> " + to;
        }
        }
    }

    fs::path root_;
    std::mt19937_64& rng_;
    std::map<std::string, std::set<std::string>> history_;
    int counter_ = 0;
    bool structure_pending_ = false;
};

// Every problem found in the backup folders, one per line.
std::string torn_or_misplaced(const fs::path& dest, const ChangingSource& source) {
    std::string problems;
    if (!fs::exists(dest)) return problems;
    for (const auto& top : fs::directory_iterator(dest)) {
        if (top.path().filename() == ".salvadex") continue;  // the program's records of its folders
        if (!top.is_directory() || top.is_symlink()) {
            problems += "unexpected item in the destination: " + top.path().string() + "\n";
            continue;
        }
        for (auto it = fs::recursive_directory_iterator(top.path()); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && !it->is_symlink()) continue;
            if (is_temporary_name(it->path().filename().string())) continue;
            const std::string rel = it->path().lexically_relative(top.path()).string();
            if (const std::string why = source.unexplained(rel, it->path()); !why.empty())
                problems += top.path().filename().string() + "/" + rel + ": " + why + "\n";
        }
    }
    return problems;
}

uint64_t seed() {
    const char* text = std::getenv("SALVADEX_E2E_SEED");
    return text && *text ? std::strtoull(text, nullptr, 10) : kDefaultSeed;
}

TEST(KillLoop, KilledRunsNeverTearAFileNorTheConfigurationAndALastRunCatchesUp) {
    const uint64_t the_seed = seed();
    std::cout << "kill loop seed " << the_seed << " (SALVADEX_E2E_SEED repeats a run)" << std::endl;
    RecordProperty("seed", std::to_string(the_seed));
    std::mt19937_64 rng(the_seed);

    TempFolder tmp("salvadex-e2e-kill");
    ToolInstall tool(tmp.path());
    const fs::path source_root = tmp.path() / "source";
    const fs::path dest = tmp.path() / "dest";
    ChangingSource source(source_root, rng);
    source.build();
    Json record = default_record();
    record["source_folder"] = source_root.string();
    record["destination_folder"] = dest.string();
    tool.write_config(record);

    // A whole run, to learn how long one takes here.
    const auto t0 = std::chrono::steady_clock::now();
    const RunResult first = tool.run({});
    const auto typical = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const auto typical_us = std::chrono::duration_cast<std::chrono::microseconds>(typical).count();
    std::cout << "a whole run takes " << typical_us / 1000 << " ms" << std::endl;

    // The check itself must see a torn copy: half of a real file, under its final name.
    ASSERT_TRUE(torn_or_misplaced(dest, source).empty()) << torn_or_misplaced(dest, source);
    {
        const fs::path probe = dest / "backup_probe";
        fs::create_directories(probe / "media");
        const std::string whole = read_file((source_root / "media/grande_1.bin").string());
        std::ofstream(probe / "media/grande_1.bin", std::ios::binary) << whole.substr(0, whole.size() / 2);
        EXPECT_NE(torn_or_misplaced(dest, source).find("backup_probe/media/grande_1.bin"), std::string::npos);
        fs::remove_all(probe);
    }

    // The source as it was at the last complete run into each backup folder. A run cut off in the
    // folder it updates leaves that folder between two states; one cut off while it makes a new
    // folder must leave the folder it shares files from as it was.
    std::map<std::string, test::TreeSnapshot> expected;
    const auto current_folder = [&tool]() -> std::string {
        const Json c = tool.read_config();
        const auto it = c.find("current_backup_folder");
        return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    expected[current_folder()] = snapshot_tree(source_root.string());

    bool in_sync = true;
    int killed = 0;
    int older_checks = 0;
    int shared = 0;  // files of new folders made by complete runs that are linked to an older one
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::string edits = source.structure_pending() ? "(waiting for a complete run)" : source.edit(in_sync);
        const bool incremental = rng() % 2;
        // A quarter of the kills aim at the first few milliseconds: loading and saving the record.
        const int64_t delay_us = rng() % 4 == 0 ? int64_t(rng() % 10'000) : int64_t(rng() % uint64_t(typical_us * 6 / 5 + 1));
        SCOPED_TRACE("trial " + std::to_string(trial) + (incremental ? " --incrementale" : " (new folder)") +
                     ", kill after " + std::to_string(delay_us) + " us, edits: " + edits);

        const std::string before = current_folder();
        const pid_t pid = tool.start(incremental ? std::vector<std::string>{"--incrementale"} : std::vector<std::string>{});
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(pid, SIGKILL);
        const RunResult run = tool.wait(pid);
        const std::string after = current_folder();
        if (run.signal == SIGKILL) {
            ++killed;
            in_sync = false;
            if (incremental || after == before) expected.erase(before);
            expected.erase(after);
            // A run that made a new folder may have been cut off while the retention removed the
            // oldest ones: those are neither whole nor gone.
            if (after != before) {
                const Json limit = tool.read_config().value("backup_limit", Json(5));
                std::vector<std::string> folders;
                for (const auto& e : fs::directory_iterator(dest)) folders.push_back(e.path().string());
                std::sort(folders.begin(), folders.end());
                const size_t keep = limit.is_number_integer() ? limit.get<size_t>() : folders.size();
                for (size_t i = 0; i + keep < folders.size(); ++i) expected.erase(folders[i]);
            }
        } else {
            expected[after] = snapshot_tree(source_root.string());
            if (after != before && !before.empty())
                for (auto it = fs::recursive_directory_iterator(after); it != fs::recursive_directory_iterator(); ++it) {
                    struct stat st {};
                    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) ++shared;
                }
            // Left alone, a run must succeed.
            ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
            in_sync = true;
            source.backup_matches();
        }

        Json config;
        ASSERT_NO_THROW(config = tool.read_config()) << tool.config_bytes();
        ASSERT_TRUE(config.is_object()) << tool.config_bytes();
        EXPECT_EQ(config["source_folder"], source_root.string());
        EXPECT_EQ(config["destination_folder"], dest.string());
        const std::string problems = torn_or_misplaced(dest, source);
        ASSERT_TRUE(problems.empty()) << problems;
        for (const auto& [folder, snapshot] : expected)
            if (folder != after && fs::exists(folder)) {
                ++older_checks;
                const TreeSnapshot now = snapshot_tree(folder);
                ASSERT_TRUE(now == snapshot) << "an older backup folder changed: " << folder << "\n"
                                             << differences(snapshot, now);
            }
    }
    std::cout << killed << " of " << kTrials << " runs killed; older backup folders checked " << older_checks
              << " times" << std::endl;

    const RunResult last = tool.run({"--incrementale"});
    ASSERT_EQ(last.exit_code, 0) << last.out << last.err;
    const Json config = tool.read_config();
    ASSERT_TRUE(config["current_backup_folder"].is_string()) << config.dump(4);
    const std::string current = config["current_backup_folder"];
    // Content, nanosecond times, modes, links and folders; a temporary file would show as extra.
    {
        const TreeSnapshot want = snapshot_tree(source_root.string()), got = snapshot_tree(current);
        EXPECT_TRUE(got == want) << "current folder " << current << "\n" << differences(want, got);
    }

    // Every older folder still there is whole and as the source was at its last complete run:
    // sharing its files with later folders changed none of them.
    int older = 0;
    for (const auto& [folder, snapshot] : expected) {
        if (folder == current || folder.empty() || !fs::exists(folder)) continue;
        ++older;
        const TreeSnapshot got = snapshot_tree(folder);
        EXPECT_TRUE(got == snapshot) << "backup folder " << folder << "\n" << differences(snapshot, got);
    }
    std::cout << older << " older backup folders checked at the end; " << shared << " files shared" << std::endl;

    // One more new folder, in a second of its own so that it does not reuse the current one's
    // name: every file is unchanged since the run just made, so every file is that folder's
    // (hard links on this disk), and that folder stays as it was.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(std::chrono::seconds(1) - now % std::chrono::seconds(1) + std::chrono::milliseconds(20));
    const test::TreeSnapshot before_new = snapshot_tree(current);
    const RunResult again = tool.run({});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    const std::string newest = tool.read_config()["current_backup_folder"];
    ASSERT_NE(newest, current);
    EXPECT_EQ(snapshot_tree(newest), snapshot_tree(source_root.string()));
    EXPECT_EQ(snapshot_tree(current), before_new);
    int files = 0, linked = 0;
    for (auto it = fs::recursive_directory_iterator(newest); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ++files;
        struct stat old {};
        const fs::path there = fs::path(current) / it->path().lexically_relative(newest);
        if (::lstat(there.c_str(), &old) == 0 && old.st_ino == st.st_ino && old.st_dev == st.st_dev) ++linked;
    }
    // How many files the edits left depends on which runs were cut off; the media files stay.
    EXPECT_GE(files, 2);
    EXPECT_EQ(linked, files) << "files of the new folder not shared with the one before it";
}

}  // namespace
}  // namespace salvadex::e2e
