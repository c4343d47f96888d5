// Rename detection: the moves must be exactly those of keying every possible end of a rename by
// (size, mtime, first 1024 bytes), with the last one met winning in the source and the backup
// gone through in the order keys were first met, and only where whole contents agree, although
// most files are never read.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <tuple>

#include "engine/copy_file.h"
#include "engine/engine_fixture.h"
#include "engine/tree_walk.h"

namespace salvadex::test {
namespace {

constexpr int64_t kOld = 1'600'000'000LL * kSec;

using Records = std::vector<std::pair<std::string, std::string>>;
using Files = std::map<std::string, std::string>;  // relative path -> content

// Every regular file below root with its content.
Files files_of(const std::string& root) {
    Files out;
    for (const auto& [rel, info] : snapshot_tree(root))
        if (info.type == 'f') out[rel] = info.content;
    return out;
}

// The plain reading of the file rename detection: key every file that could be an end of a
// rename (a source file without a file at its place in the backup, a backup file without a file
// at its place in the source), then move where whole contents agree. `files` starts as the
// backup's files and ends as they should be after the moves.
Records reference_moves(const std::string& source, const std::string& backup, Files& files) {
    using Key = std::tuple<uint64_t, int64_t, std::string>;
    const auto key_of = [](const std::string& path) {
        const struct stat st = lstat_or_throw(path);
        return Key{uint64_t(st.st_size), stat_mtime_ns(st), read_file(path).substr(0, 1024)};
    };
    const auto rel_of = [](const std::string& root, const std::string& path) {
        return path.size() == root.size() ? std::string() : path.substr(root.size() + 1);
    };
    const auto is_file = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    };
    std::map<Key, std::string> source_map;
    walk_tree(source, [&](const WalkedFolder& f) {
        const std::string rel = rel_of(source, f.path);
        for (const auto& e : f.files) {
            const std::string r = rel.empty() ? e.name : rel + "/" + e.name;
            if (!is_file(backup + "/" + r)) source_map[key_of(f.path + "/" + e.name)] = r;
        }
    });
    std::map<Key, std::string> backup_map;
    std::vector<Key> order;
    walk_tree(backup, [&](const WalkedFolder& f) {
        const std::string rel = rel_of(backup, f.path);
        for (const auto& e : f.files) {
            const std::string r = rel.empty() ? e.name : rel + "/" + e.name;
            if (is_file(source + "/" + r)) continue;
            const Key k = key_of(f.path + "/" + e.name);
            if (!backup_map.count(k)) order.push_back(k);
            backup_map[k] = r;
        }
    });
    Records records;
    for (const Key& k : order) {
        const auto s = source_map.find(k);
        if (s == source_map.end()) continue;
        const std::string& old_rel = backup_map[k];
        if (!files.count(old_rel) || files[old_rel] != read_file(source + "/" + s->second)) continue;
        files[s->second] = files[old_rel];
        files.erase(old_rel);
        records.emplace_back(old_rel, s->second);
    }
    return records;
}

class RenamesTest : public EngineFixture {
public:
    using EngineFixture::make_dir;
    using EngineFixture::write_file;

protected:
    RenamesTest() { state.backup_running = true; }
};

TEST_F(RenamesTest, FileMovesMatchKeyingEveryFile) {
    // Small pools, so that sizes, times and heads collide in every way: "alpha" and "gamma"
    // share a size, the two long texts share size and head and differ only after 1024 bytes.
    const std::vector<std::string> contents = {"alpha", "gamma", "longer text",
                                               std::string(1500, 'z'),
                                               std::string(1024, 'z') + std::string(476, 'y')};
    const std::vector<int64_t> times = {kOld, kOld + 7};
    const std::vector<std::string> paths = {"a", "b", "c", "d1/a", "d1/e", "d2/a", "d2/f", "d2/g/h"};

    int with_moves = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 rng(seed);
        const std::string src = root + "/s" + std::to_string(seed) + "/src";
        const std::string bak = root + "/s" + std::to_string(seed) + "/bak";
        fs::create_directories(src);
        fs::create_directories(bak);
        for (const std::string* base : {&src, &bak})
            for (const std::string& p : paths)
                if (rng() % 10 < 6)
                    write_file(p, contents[rng() % contents.size()], times[rng() % times.size()], *base);

        Files expected = files_of(bak);
        const Records expected_records = reference_moves(src, bak, expected);
        const Records records = make_engine().detect_renames(src, bak);

        ASSERT_EQ(records, expected_records) << "seed " << seed;
        ASSERT_EQ(files_of(bak), expected) << "seed " << seed;
        with_moves += !records.empty();
    }
    EXPECT_GT(with_moves, 30);  // the scenarios do exercise moves
}

TEST_F(RenamesTest, MissingBackupFolderGivesNoRecords) {
    write_file("a.txt", "alpha", kOld);
    make_dir("x");
    EXPECT_TRUE(make_engine().detect_renames(source, dest + "/nope").empty());
    EXPECT_TRUE(make_engine().detect_renamed_dirs(source, dest + "/nope").empty());
    EXPECT_FALSE(fs::exists(dest + "/nope"));
}

TEST_F(RenamesTest, FolderMovesOnlyWhenCountsAgree) {
    const std::string bak = dest + "/b";
    make_dir("new1");
    make_dir("new2");
    make_dir("old1", bak);
    EXPECT_TRUE(make_engine().detect_renamed_dirs(source, bak).empty());
    EXPECT_TRUE(fs::exists(bak + "/old1"));

    make_dir("old2", bak);
    EXPECT_EQ(make_engine().detect_renamed_dirs(source, bak), (Records{{"old1", "new1"}, {"old2", "new1"}}));
    EXPECT_TRUE(fs::is_directory(bak + "/new1/old2"));  // the second one lands inside the first
}

// A folder move whose target is taken is passed over; the next new name is tried, and the full
// pass that follows puts the backup folder right.
struct TakenCase {
    const char* name;
    std::function<void(RenamesTest&, const std::string& backup)> build;  // source and a backup
    Records records;
};

const TakenCase kTakenCases[] = {
    // p/x becomes n1; q/x would go into n1 as n1/x, where p/x's file x already is.
    {"name_inside_taken",
     [](RenamesTest& t, const std::string& b) {
         for (const char* d : {"p", "q", "n1", "n2"}) t.make_dir(d);
         t.write_file("p/x/x", "file named x", kOld, b);
         t.make_dir("q/x", b);
     },
     {{"p/x", "n1"}, {"q/x", "n2"}}},
    // The new folder's name is held by a file in the backup.
    {"file_in_the_way",
     [](RenamesTest& t, const std::string& b) {
         t.make_dir("n");
         t.write_file("n", "was a file", kOld, b);
         t.make_dir("old", b);
     },
     {}},
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class TakenTable : public RenamesTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(TakenTable, IsPassedOverAndReconciled) {
    const TakenCase& c = GetParam();
    const std::string detect_only = dest + "/detect";
    const std::string whole_pass = dest + "/pass";
    c.build(*this, detect_only);
    c.build(*this, whole_pass);
    state.set_last_backup_time(system_now());

    EXPECT_EQ(make_engine().detect_renamed_dirs(source, detect_only), c.records);

    EXPECT_NO_THROW(make_engine().realtime_backup(source, whole_pass));
    EXPECT_EQ(snapshot_tree(whole_pass), snapshot_tree(source));
}

INSTANTIATE_TEST_SUITE_P(Renames, TakenTable, ::testing::ValuesIn(kTakenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An exact copy made in the source by a tool that keeps times: what happens depends on which
// of the two the walk meets last. The listing order is the file system's own, so a name that
// lands on the wanted side is found by trying names in a scratch folder first.
class DuplicateTable : public RenamesTest, public ::testing::WithParamInterface<bool> {
protected:
    std::string name_met(bool after_original) {
        const std::string probe = root + "/probe";
        for (int i = 0; i < 64; ++i) {
            fs::remove_all(probe);
            const std::string name = "copy" + std::to_string(i) + ".bin";
            write_file("orig.bin", "", -1, probe);
            write_file(name, "", -1, probe);
            std::string last;
            walk_tree(probe, [&](const WalkedFolder& f) { last = f.files.back().name; });
            if ((last == name) == after_original) return name;
        }
        return {};
    }
};

TEST_P(DuplicateTable, CopyReachesTheBackupAndTheOriginalStaysInPlace) {
    const bool copy_last = GetParam();
    const std::string copy = name_met(copy_last);
    if (copy.empty()) GTEST_SKIP() << "no name found on that side of the listing";
    const std::string backup = dest + "/backup_20240101_000000";
    write_file("dup/orig.bin", "same bytes", kOld);
    write_file("other.txt", "unrelated", kOld + kSec);
    make_engine().full_backup(source, backup);
    const ino_t original = lstat_or_throw(backup + "/dup/orig.bin").st_ino;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.set_last_backup_time(system_now());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file("dup/" + copy, "same bytes", kOld);

    // The copy has no copy in the backup: the full pass brings it, and only it. The original's
    // copy is in its place and is never moved away, whichever of the two the walk meets last.
    EXPECT_EQ(make_engine().realtime_backup(source, backup), 1);
    EXPECT_EQ(snapshot_tree(backup), snapshot_tree(source));
    EXPECT_EQ(lstat_or_throw(backup + "/dup/orig.bin").st_ino, original);
}

INSTANTIATE_TEST_SUITE_P(Renames, DuplicateTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "copy_met_last" : "original_met_last"; });

TEST_F(RenamesTest, NothingBelowAnUnlistableSourceFolderIsMovedAway) {
    const std::string bak = dest + "/b";
    make_dir("docs/sub");
    make_dir("n");
    write_file("docs/kept.txt", "kept", kOld);
    write_file("n/kept.txt", "kept", kOld);  // same key as docs/kept.txt, which stays unseen
    make_dir("docs/sub", bak);
    write_file("docs/kept.txt", "kept", kOld, bak);
    ASSERT_EQ(std::system(("chmod -R a+rwX '" + root + "'").c_str()), 0);
    fs::permissions(source + "/docs", fs::perms::none);

    // Without privileges, so that the walk cannot list docs; a move would succeed there.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        try {
            BackupEngine engine = make_engine();
            size_t moves = engine.detect_renamed_dirs(source, bak).size();
            moves += engine.detect_renames(source, bak).size();
            ::_exit(moves == 0 ? 0 : 1);
        } catch (...) {
            ::_exit(98);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_directory(bak + "/docs/sub"));
    EXPECT_TRUE(fs::exists(bak + "/docs/kept.txt"));
}

}  // namespace
}  // namespace salvadex::test
