// Busy folders: items that vanish between the listing and their copy, names the backup's file
// system refuses and files that cannot be read. None of them may stop the run; only the last two
// make it a failure, which names them. Each case runs through the full pass (a new backup folder)
// and the incremental pass (the current one kept).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "engine/engine_fixture.h"
#include "engine/tree_walk.h"

namespace salvadex::test {
namespace {

constexpr int64_t kOld = 1'600'000'000LL * kSec;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

enum class Pass { full, incremental };

class BusySourceTest;

struct BusyCase {
    const char* name;
    bool ntfs;                                        // the backup on NTFS refusing Windows' bad names
    bool unprivileged;                                // the run as nobody, where permissions apply
    std::function<void(BusySourceTest&)> arrange;     // after the first backup, before the run
    std::function<void(BusySourceTest&)> at_listing;  // once the pass has listed the source
    std::vector<std::string> skipped;                 // relative paths the report may name, in any order
};

class BusySourceTest : public EngineFixture,
                       public ::testing::WithParamInterface<std::tuple<BusyCase, Pass>> {
public:
    using EngineFixture::source;

    void TearDown() override {
        if (mounted) ::umount2(backups.c_str(), MNT_DETACH);
    }

    // An NTFS image mounted with Windows' name rules as the destination; false where it cannot be.
    bool mount_ntfs() {
        const std::string image = root + "/ntfs.img";
        backups = make_dir("ntfs", root);
        const std::string make =
            "truncate -s 32M '" + image + "' && mkntfs -F -Q -f '" + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return false;
        mounted =
            std::system(
                ("ntfs-3g -o windows_names '" + image + "' '" + backups + "' >/dev/null 2>&1").c_str()) == 0;
        return mounted;
    }

    // Rewrites a file: newer modification time, same creation time, so an incremental pass
    // copies it in its own loop.
    void edit(const std::string& rel, const std::string& content) {
        write_file(rel, content);
        set_times_ns(source + "/" + rel, now_ns());
    }

    std::string backups = dest;  // the destination folder of the run
    bool mounted = false;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

const BusyCase kCases[] = {
    {"vanished_file",
     false,
     false,
     [](BusySourceTest& t) {
         t.edit("cache/tmp1234", "edited");
         t.edit("top.txt", "top, edited");
     },
     [](BusySourceTest& t) { fs::remove(t.source + "/cache/tmp1234"); },
     {}},
    {"vanished_folder",
     false,
     false,
     [](BusySourceTest& t) {
         t.write_file("cache/session/a.tmp", "a");
         t.write_file("cache/session/deep/b.tmp", "b");
         t.edit("top.txt", "top, edited");
     },
     [](BusySourceTest& t) { fs::remove_all(t.source + "/cache/session"); },
     {}},
    {"refused_names",
     true,
     false,
     [](BusySourceTest& t) {
         t.write_file("what?.txt", "question");
         t.write_file("keep/aux.txt", "device name");
         t.write_file("trailing./inner.txt", "below a refused folder");
         t.write_file("trailing./deeper/more.txt", "further below");
         t.edit("top.txt", "top, edited");
     },
     nullptr,
     {"what?.txt", "keep/aux.txt", "trailing."}},
    {"unreadable_file",
     false,
     true,
     [](BusySourceTest& t) {
         t.write_file("keep/locked.txt", "secret");
         ::chmod((t.source + "/keep/locked.txt").c_str(), 0000);
         t.edit("top.txt", "top, edited");
     },
     nullptr,
     {"keep/locked.txt"}},
};

TEST_P(BusySourceTest, RunGoesOnAndNamesWhatItCouldNotCopy) {
    const BusyCase& c = std::get<0>(GetParam());
    const Pass pass = std::get<1>(GetParam());
    if (c.ntfs && !mount_ntfs()) GTEST_SKIP() << "cannot make or mount an NTFS image through ntfs-3g here";
    state.backup_running = true;
    write_file("top.txt", "top", kOld);
    write_file("keep/one.txt", "one", kOld);
    write_file("keep/deep/two.txt", "two", kOld);
    write_file("cache/tmp1234", "cached", kOld);

    const std::string current = backups + "/backup_20240101_000000";
    if (pass == Pass::incremental) {
        make_engine().full_backup(source, current);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.set_last_backup_time(system_now());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        config->set("backup_interval_hours", 24);
        config->set("last_backup_folder_creation", format_iso(system_now()));
        state.set_is_first_backup(false);
        state.set_current_backup_folder(current);
        record_origin(current);
    } else {
        set_clock(2024, 1, 2, 3, 4, 5);
    }
    c.arrange(*this);

    // The run's outcome as lines: "1" or "0", the report, then the log.
    const auto run = [&] {
        BackupEngine engine = make_engine();
        if (c.at_listing) engine.set_listing_hook([&] { c.at_listing(*this); });
        engine.run_backup(source, backups);
        std::string out = std::string(reports.at(0).first ? "1" : "0") + "\n" + reports.at(0).second + "\n";
        for (const std::string& line : logs) out += line + "\n";
        return out;
    };
    std::optional<std::string> out;
    if (c.unprivileged) {
        ASSERT_EQ(std::system(("chmod -R a+rwX '" + dest + "'").c_str()), 0);
        out = run_as_nobody(run);
        if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    } else {
        out = run();
    }
    std::istringstream lines(*out);
    std::string flag, report;
    std::getline(lines, flag);
    std::getline(lines, report);
    const bool ok = flag == "1";
    std::vector<std::string> log;
    for (std::string line; std::getline(lines, line);) log.push_back(line);

    const std::string folder = pass == Pass::incremental ? current : backups + "/backup_20240102_030405";
    if (c.skipped.empty()) {
        EXPECT_TRUE(ok) << report;
        const std::string done =
            pass == Pass::incremental ? "Backup incrementale completato! " : "Nuova cartella backup creata! ";
        EXPECT_EQ(report.rfind(done, 0), 0u) << report;
    } else {
        EXPECT_FALSE(ok);
        const std::string head = "Backup completato con errori: " + std::to_string(c.skipped.size()) +
                                 " elementi non copiati, ad esempio " + source + "/";
        ASSERT_EQ(report.rfind(head, 0), 0u) << report;
        const std::string named = report.substr(head.size());
        EXPECT_NE(std::find(c.skipped.begin(), c.skipped.end(), named), c.skipped.end()) << report;
    }
    // Every item the source still has, bar the skipped ones and what lies below them, is in the
    // backup as it is in the source.
    const TreeSnapshot copies = snapshot_tree(folder);
    for (const auto& [rel, info] : snapshot_tree(source)) {
        bool skipped = false;
        for (const std::string& s : c.skipped) skipped |= rel == s || rel.rfind(s + "/", 0) == 0;
        if (skipped) {
            EXPECT_EQ(copies.count(rel), 0u) << rel;
            continue;
        }
        if (info.type == 'd') {
            EXPECT_EQ(copies.count(rel), 1u) << rel;
            continue;
        }
        const auto it = copies.find(rel);
        ASSERT_NE(it, copies.end()) << rel << "\n" << report;
        EXPECT_EQ(it->second.content, info.content) << rel;
        EXPECT_EQ(it->second.mtime_ns / 100, info.mtime_ns / 100) << rel;  // NTFS keeps 100 ns
    }
    // One line for each skipped item, naming it and why.
    for (const std::string& s : c.skipped) {
        const std::string start = "Elemento non copiato: " + source + "/" + s + ": ";
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string& l) { return l.rfind(start, 0) == 0; }),
                  1)
            << s << "\n"
            << *out;
    }
}

INSTANTIATE_TEST_SUITE_P(Busy, BusySourceTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Pass::full, Pass::incremental)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Pass::full ? "_full" : "_incremental");
                         });

class BusyRunTest : public EngineFixture {
public:
    BusyRunTest() { state.backup_running = true; }
};

TEST_F(BusyRunTest, FileSkippedAsUnreadableIsCopiedByTheNextIncrementalRun) {
    write_file("a.txt", "a", kOld);
    const std::string locked = write_file("locked.txt", "secret", kOld);
    // Owned by nobody, who may give itself the read permission back between the runs.
    ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
    ::chmod(locked.c_str(), 0000);
    ASSERT_EQ(std::system(("chmod -R a+rwX '" + dest + "'").c_str()), 0);

    const auto out = run_as_nobody([&] {
        make_engine().run_backup(source, dest);
        ::chmod(locked.c_str(), 0644);
        make_engine().run_backup(source, dest);
        std::string text;
        for (const auto& [ok, report] : reports) text += (ok ? "1 " : "0 ") + report + "\n";
        return text + state.current_backup_folder().value_or("");
    });
    if (!out) GTEST_SKIP() << "cannot drop privileges to nobody here";
    const std::string folder = out->substr(out->rfind('\n') + 1);
    const std::string name = base_name(folder);
    // The first run recorded its time; the file, older than that, is found all the same.
    EXPECT_EQ(*out, "0 Backup completato con errori: 1 elementi non copiati, ad esempio " + locked +
                        "\n1 Backup incrementale completato! 1 elementi aggiornati in " + name + "\n" +
                        folder);
    EXPECT_EQ(read_file(folder + "/locked.txt"), "secret");
    EXPECT_EQ(read_file(folder + "/a.txt"), "a");
}

// The deletion reconciliation lists the source before the backup folder: an item the live mirror
// copies in between is in the backup folder only, and must not be taken for one deleted.
TEST_F(BusyRunTest, ItemMadeBetweenTheListingsKeepsItsCopy) {
    const std::string backup = make_dir("backup_20240101_000000", dest);
    const std::vector<std::pair<const char*, std::function<long(BackupEngine&)>>> passes = {
        {"full", [&](BackupEngine& e) { return e.full_backup(source, backup); }},
        {"incremental", [&](BackupEngine& e) { return e.realtime_backup(source, backup); }},
    };
    for (const auto& [pass, call] : passes) {
        SCOPED_TRACE(pass);
        fs::remove_all(source);
        fs::remove_all(backup);
        make_dir("");
        make_dir("", backup);
        write_file("a.txt", "a", kOld);
        write_file("a.txt", "a", kOld, backup);
        write_file("gone.txt", "deleted from the source", kOld, backup);
        state.set_last_backup_time(system_now());

        BackupEngine engine = make_engine();
        engine.set_listing_hook([&] {
            // What a mirror does for a file and a folder made in the source right now.
            for (const std::string& base : {source, backup}) {
                write_file("fresh.txt", "new", kOld + kSec, base);
                write_file("fresh_dir/inner.txt", "new inside", kOld + kSec, base);
            }
        });
        call(engine);

        EXPECT_EQ(read_file(backup + "/fresh.txt"), "new");
        EXPECT_EQ(read_file(backup + "/fresh_dir/inner.txt"), "new inside");
        EXPECT_FALSE(lexists_path(backup + "/gone.txt"));  // a real deletion still goes
        EXPECT_EQ(read_file(backup + "/a.txt"), "a");
    }
}

}  // namespace
}  // namespace salvadex::test
