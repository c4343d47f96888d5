// Older backup folders hold the very files of the current one (hard links here, as sharing makes
// them): whatever the passes, the rename detection, the live mirror, the forced deletion or the
// retention do to the current folder, every older folder keeps each file's bytes, permission
// bits, modification time and identity. A change made in place on a shared file would show
// through every name it has.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "engine/folder_entry.h"
#include "mirror/mirror_fixture.h"

namespace salvadex::test {
namespace {

// What a file of an older folder must keep: its snapshot and the file it is.
struct KeptFile {
    NodeInfo info;
    ino_t inode = 0;
    bool operator==(const KeptFile& o) const { return info == o.info && inode == o.inode; }
};

std::ostream& operator<<(std::ostream& os, const KeptFile& k) { return os << k.info << " inode=" << k.inode; }

using KeptTree = std::map<std::string, KeptFile>;

KeptTree keep(const std::string& folder) {
    KeptTree out;
    for (const auto& [rel, info] : snapshot_tree(folder))
        out[rel] = {info, info.type == 'f' ? lstat_or_throw(folder + "/" + rel).st_ino : ino_t(0)};
    return out;
}

// Gives every file of `from` a second name in `to`, folders made anew.
void link_tree(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().string().substr(from.size() + 1);
        const std::string there = to + "/" + rel;
        if (it->is_directory() && !it->is_symlink()) fs::create_directories(there);
        else if (::link(it->path().c_str(), there.c_str()) != 0)
            throw std::runtime_error("link failed: " + there + ": " + std::strerror(errno));
    }
}

constexpr int64_t kFirst = 1'700'000'000 * kSec;
constexpr int64_t kLater = 1'700'100'000 * kSec;

class OlderFoldersUnchanged;

struct TrustCase {
    const char* name;
    std::function<void(OlderFoldersUnchanged&)> act;
    // What the current folder must show afterwards: proof that the action did happen.
    std::function<void(OlderFoldersUnchanged&)> check;
    bool oldest_removed = false;
};

class OlderFoldersUnchanged : public MirrorFixture, public ::testing::WithParamInterface<TrustCase> {
public:
    OlderFoldersUnchanged() {
        write_file("a.txt", "alpha", kFirst);
        write_file("sub/b.txt", "bravo", kFirst);
        write_file("ro.txt", "read only", kFirst);
        write_file("d/ro.txt", "read only below", kFirst);
        write_file("d/e/f.txt", "foxtrot", kFirst);
        ::chmod(src("ro.txt").c_str(), 0444);
        ::chmod(src("d/ro.txt").c_str(), 0444);
        ::chmod(src("d/e/f.txt").c_str(), 0400);
        state.backup_running = true;  // the passes go on only while a run is on
        if (make_engine().full_backup(source, backup) <= 0) throw std::runtime_error("no first copy");
        state.set_last_backup_time(system_now());
        oldest = dest + "/backup_20231230_000000";
        older = dest + "/backup_20231231_000000";
        link_tree(backup, oldest);
        link_tree(backup, older);
    }

    void full_pass() { make_engine().full_backup(source, backup); }
    void incremental_pass() { make_engine().realtime_backup(source, backup); }

    // The current copy of rel against the source: same bytes, bits and time.
    void expect_current_matches_source(const std::string& rel) {
        const TreeSnapshot s = snapshot_tree(source), b = snapshot_tree(backup);
        ASSERT_TRUE(s.count(rel)) << rel;
        ASSERT_TRUE(b.count(rel)) << rel;
        EXPECT_EQ(b.at(rel), s.at(rel)) << rel;
    }

    std::string oldest, older;
};

void edit_content(OlderFoldersUnchanged& t) { t.write_file("a.txt", "ALPHA", kLater); }

const TrustCase kCases[] = {
    {"content_edit_full_pass",
     [](OlderFoldersUnchanged& t) {
         edit_content(t);
         t.full_pass();
     },
     [](OlderFoldersUnchanged& t) { t.expect_current_matches_source("a.txt"); }},
    {"content_edit_incremental_pass",
     [](OlderFoldersUnchanged& t) {
         edit_content(t);
         t.incremental_pass();
     },
     [](OlderFoldersUnchanged& t) { t.expect_current_matches_source("a.txt"); }},
    {"bits_only_full_pass",
     [](OlderFoldersUnchanged& t) {
         ::chmod(t.src("a.txt").c_str(), 0600);
         ::chmod(t.src("ro.txt").c_str(), 0644);
         t.full_pass();
     },
     [](OlderFoldersUnchanged& t) {
         t.expect_current_matches_source("a.txt");
         t.expect_current_matches_source("ro.txt");
     }},
    {"bits_only_incremental_pass",
     [](OlderFoldersUnchanged& t) {
         ::chmod(t.src("a.txt").c_str(), 0600);
         ::chmod(t.src("ro.txt").c_str(), 0644);
         t.incremental_pass();
     },
     [](OlderFoldersUnchanged& t) {
         t.expect_current_matches_source("a.txt");
         t.expect_current_matches_source("ro.txt");
     }},
    {"time_only_full_pass",
     [](OlderFoldersUnchanged& t) {
         set_times_ns(t.src("a.txt"), kLater);
         set_times_ns(t.src("d/e/f.txt"), kLater);
         t.full_pass();
     },
     [](OlderFoldersUnchanged& t) {
         t.expect_current_matches_source("a.txt");
         t.expect_current_matches_source("d/e/f.txt");
     }},
    {"time_only_incremental_pass",
     [](OlderFoldersUnchanged& t) {
         set_times_ns(t.src("a.txt"), kLater);
         set_times_ns(t.src("d/e/f.txt"), kLater);
         t.incremental_pass();
     },
     [](OlderFoldersUnchanged& t) {
         t.expect_current_matches_source("a.txt");
         t.expect_current_matches_source("d/e/f.txt");
     }},
    {"rename_then_detection",
     [](OlderFoldersUnchanged& t) {
         fs::rename(t.src("sub/b.txt"), t.src("b2.txt"));
         const auto records = t.make_engine().detect_renames(t.source, t.backup);
         ASSERT_EQ(records.size(), 1u);
     },
     [](OlderFoldersUnchanged& t) {
         t.expect_current_matches_source("b2.txt");
         EXPECT_FALSE(lexists_path(t.in_backup("sub/b.txt")));
     }},
    {"live_mirror_update",
     [](OlderFoldersUnchanged& t) {
         edit_content(t);
         ::chmod(t.src("a.txt").c_str(), 0640);
         t.ops->sync_file_immediately(t.src("a.txt"));
     },
     [](OlderFoldersUnchanged& t) { t.expect_current_matches_source("a.txt"); }},
    {"live_mirror_deletion",
     [](OlderFoldersUnchanged& t) {
         fs::remove(t.src("ro.txt"));
         t.ops->delete_file_immediately(t.src("ro.txt"));
     },
     [](OlderFoldersUnchanged& t) { EXPECT_FALSE(lexists_path(t.in_backup("ro.txt"))); }},
    {"forced_deletion_of_a_read_only_file",
     [](OlderFoldersUnchanged& t) {
         fs::remove(t.src("ro.txt"));
         // Refused as a busy file would be until the forced path takes over.
         int refusals = 3;
         t.ops->set_file_unlink([&refusals](FolderRef dir, const std::string& name) {
             return refusals-- > 0 ? EBUSY : unlink_file_at(dir, name);
         });
         t.ops->delete_file_immediately(t.src("ro.txt"));
     },
     [](OlderFoldersUnchanged& t) {
         EXPECT_FALSE(lexists_path(t.in_backup("ro.txt")));
         const std::vector<std::string> forced = {"pause 0.3", "pause 0.3", "status: File eliminato: ro.txt"};
         EXPECT_EQ(t.journal_copy(), forced);
     }},
    {"forced_deletion_of_a_folder_of_read_only_files",
     [](OlderFoldersUnchanged& t) {
         ::chmod(t.in_backup("d/e").c_str(), 0500);
         t.ops->_force_delete_folder({t.backup, "d"});
     },
     [](OlderFoldersUnchanged& t) { EXPECT_FALSE(lexists_path(t.in_backup("d"))); }},
    {"retention_removes_the_oldest_folder",
     [](OlderFoldersUnchanged& t) {
         t.config->set("backup_limit", 2);
         t.make_engine().manage_backup_limit(t.dest, t.source);
     },
     [](OlderFoldersUnchanged& t) {
         EXPECT_FALSE(lexists_path(t.oldest));
         EXPECT_TRUE(lexists_path(t.backup));
     },
     true},
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

TEST_P(OlderFoldersUnchanged, KeepEveryFileAsItWas) {
    const TrustCase& c = GetParam();
    const KeptTree oldest_before = keep(oldest), older_before = keep(older);
    ASSERT_FALSE(older_before.empty());
    // The fixture shares: a file of the current folder is the file of the older ones.
    ASSERT_EQ(lstat_or_throw(in_backup("a.txt")).st_ino, older_before.at("a.txt").inode);

    c.act(*this);
    c.check(*this);

    EXPECT_EQ(keep(older), older_before);
    if (c.oldest_removed) EXPECT_FALSE(lexists_path(oldest));
    else EXPECT_EQ(keep(oldest), oldest_before);
}

INSTANTIATE_TEST_SUITE_P(Actions, OlderFoldersUnchanged, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex::test
