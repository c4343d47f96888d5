// Recorded inotify record sequences fed to the translator over a fake file system and kernel:
// what each sequence must report, log and watch.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_item_tree.h"
#include "mirror/inotify_translator.h"

namespace salvadex {

// inline: another test file may print change events too.
inline void PrintTo(const ChangeEvent& e, std::ostream* os) {
    // The numeric value of the kind is the index, so these words must stand in the order of the
    // ChangeEvent::Kind enumerators. A fifth kind needs a fifth word, or the lookup reads past the
    // end of the array.
    static const char* const kinds[] = {"modified", "created", "moved", "deleted"};
    *os << kinds[static_cast<int>(e.kind)] << (e.is_folder ? " folder " : " file ") << e.path;
    // Events built by ev() without a destination leave dest_path empty, so the arrow shows up for
    // moves alone.
    if (!e.dest_path.empty()) *os << " -> " << e.dest_path;
}

namespace test {
namespace {

using Clock = InotifyTranslator::Clock;

// A tree of paths and a kernel that hands out one wd per folder (the same one again for a folder
// watched already), up to a limit.
class FakeSystem : public InotifySystem, public FakeItemTree {
public:
    FakeSystem() : FakeItemTree('/', 1) {}
    // add_watch fails with ENOSPC once this many folders are watched, the root included. With a
    // limit of 3 and the folders a, b, c and c/d below the root, three of the five get a watch and
    // two do not.
    std::size_t watch_limit = 1000;
    std::vector<int> removed;

    // The wd of the watch last added under this path.
    std::optional<int> wd_added_for(const std::string& path) const {
        // Entries stay in this map after a folder is moved, removed or unwatched. A case can
        // therefore still name a record "a/s/t" after a became b, and gets the wd that was handed
        // out under the old path.
        const auto it = added_.find(path);
        if (it == added_.end()) return std::nullopt;
        return it->second;
    }
    // Counts live watches by inode, not the paths in added_, which may hold several names for one
    // folder and names of folders long gone.
    std::size_t watches() const { return by_ino_.size(); }

    int add_watch(const std::string& path, std::uint32_t mask) override {
        // With IN_ONLYDIR the kernel refuses anything but a folder. The fake refuses files
        // whatever the mask says, so this check is what notices a caller that leaves the flag out.
        EXPECT_TRUE(mask & IN_ONLYDIR);
        const auto it = items_.find(trimmed(path));
        if (it == items_.end() || !it->second.folder) {
            // Same error codes as the kernel's: ENOENT for a path that is gone, as when a folder
            // vanishes before its creation is read, and ENOTDIR for a file.
            errno = it == items_.end() ? ENOENT : ENOTDIR;
            return -1;
        }
        // Looked up by inode because inotify ties a watch to the folder and not to its name: a
        // moved folder added again under its new path gets its old wd back.
        auto w = by_ino_.find(it->second.id.ino);
        if (w == by_ino_.end()) {
            // Checked for folders without a watch only, so adding a watched folder again succeeds
            // even at the limit.
            if (by_ino_.size() >= watch_limit) {
                errno = ENOSPC;
                return -1;
            }
            // Numbers go up and are not handed out twice, so a late record of a dropped watch
            // cannot be mistaken for one of a newer folder.
            w = by_ino_.emplace(it->second.id.ino, next_wd_++).first;
        }
        // Noted also when the wd is an old one, so the folder can be named by its new path as well
        // as by its earlier one.
        added_[trimmed(path)] = w->second;
        return w->second;
    }
    void remove_watch(int wd) override {
        // No IN_IGNORED is queued in return. A case that needs the record feeds it itself, as
        // folder_moved_out_drops_its_watches does.
        removed.push_back(wd);
        dropped(wd);
    }
    // The kernel drops a watch by itself as it queues its IN_IGNORED.
    void dropped(int wd) {
        // The map is keyed by inode, so the wd has to be searched among the values. A wd that is
        // not there, such as the 55 of ignored_of_an_unknown_watch_is_nothing, erases nothing.
        std::erase_if(by_ino_, [&](const auto& kv) { return kv.second == wd; });
    }
    std::optional<FolderId> folder_id(const std::string& path) override {
        const auto it = items_.find(trimmed(path));
        // A file counts as no folder here, the same as a missing path.
        if (it == items_.end() || !it->second.folder) return std::nullopt;
        return it->second.id;
    }
    bool list_folder(const std::string& path, bool, std::vector<NotifierEntry>& entries) override {
        // The closing separator keeps siblings apart: with the prefix "/r/a/" the path "/r/ab"
        // does not match.
        const std::string prefix = trimmed(path) + "/";
        const auto self = items_.find(trimmed(path));
        // False tells a folder that is gone from an empty one, which returns true and adds no
        // entries.
        if (self == items_.end() || !self->second.folder) return false;
        for (const auto& [p, item] : items_) {
            // Direct children only: a further separator after the prefix means a deeper item.
            // Listing "/r/d" takes "/r/d/x" and leaves out "/r/d/sub/y", which comes up when
            // "/r/d/sub" is listed.
            if (!p.starts_with(prefix) || p.find('/', prefix.size()) != std::string::npos) continue;
            // Names are given relative to the folder. Entries are appended, so whatever the caller
            // already had in the vector stays.
            entries.push_back(NotifierEntry{p.substr(prefix.size()), item.folder, item.id});
        }
        return true;
    }

private:
    std::map<std::string, int> added_;
    // The watches held right now, inode to wd. This is the map the limit and watches() go by.
    std::map<ino_t, int> by_ino_;
    // Starts at 1, which leaves 0 free to mean "look the wd up by folder" in Rec.
    int next_wd_ = 1;
};

// One record: the folder is named by the path its watch was added under ("" for the root); a
// non-zero wd stands for itself.
struct Rec {
    std::string folder;
    std::uint32_t mask;
    std::string name;
    // Ties an IN_MOVED_FROM to its IN_MOVED_TO: both halves of one move carry the same non-zero
    // number, also when they arrive in different reads.
    std::uint32_t cookie = 0;
    // Given for records that belong to no watched folder: -1 for IN_Q_OVERFLOW, as the kernel
    // sends it, or a number no watch has, such as 77.
    int wd = 0;
};

// One action of a case. The kind decides which fields count: records for read, a for make and
// remove, a and b for move, n as milliseconds for wait and busy, and n as a number of events for
// count.
struct Step {
    enum Kind { read, wait, busy, make, move, remove, count } kind;
    std::vector<Rec> records = {};
    std::string a = {}, b = {};
    int n = 0;
};

// One read step is one call of feed(). How records are split over reads matters: an unpaired
// IN_MOVED_FROM still waits for its partner when its read ends, and is settled by the next read or
// a short wait.
Step read(std::vector<Rec> records) { return {Step::read, std::move(records)}; }
// Time passes (ms) and the reader's wait ends.
Step wait(int ms) { return {Step::wait, {}, {}, {}, ms}; }
// Time passes while the reader is busy elsewhere (a long copy in the handler).
Step busy(int ms) { return {Step::busy, {}, {}, {}, ms}; }
// Changes the fake tree and nothing else, as move and remove do. The matching records have to be
// fed by a read step, and what the translator finds when it lists a folder depends on the steps
// before that read. A trailing separator makes a folder.
Step make(std::string path) { return {Step::make, {}, std::move(path)}; }
Step move(std::string from, std::string to) { return {Step::move, {}, std::move(from), std::move(to)}; }
Step remove(std::string path) { return {Step::remove, {}, std::move(path)}; }
// How many events have been reported by now.
Step reported(int n) { return {Step::count, {}, {}, {}, n}; }

// The tree, the steps and the expected events are all below this path, also in the case that gives
// the root to the translator in another spelling.
const std::string kRoot = "/r";

// Takes paths relative to the root: a move from "a" to "b" becomes "/r/a" and "/r/b". An empty
// dest stays empty and does not turn into "/r/", since events are compared field by field with the
// reported ones.
ChangeEvent ev(ChangeEvent::Kind kind, bool folder, const std::string& rel, const std::string& dest = {}) {
    return ChangeEvent{kind, folder, kRoot + "/" + rel, dest.empty() ? std::string() : kRoot + "/" + dest};
}
ChangeEvent created(const std::string& rel) { return ev(ChangeEvent::Kind::created, false, rel); }
ChangeEvent created_folder(const std::string& rel) { return ev(ChangeEvent::Kind::created, true, rel); }
ChangeEvent modified(const std::string& rel) { return ev(ChangeEvent::Kind::modified, false, rel); }
ChangeEvent deleted(const std::string& rel) { return ev(ChangeEvent::Kind::deleted, false, rel); }
ChangeEvent deleted_folder(const std::string& rel) { return ev(ChangeEvent::Kind::deleted, true, rel); }
ChangeEvent moved(const std::string& from, const std::string& to) { return ev(ChangeEvent::Kind::moved, false, from, to); }
ChangeEvent moved_folder(const std::string& from, const std::string& to) {
    return ev(ChangeEvent::Kind::moved, true, from, to);
}

// Log lines are compared as whole strings, so a change of wording in the translator has to be made
// here too.
const std::string kOverflowLine =
    "Troppe modifiche insieme: la coda degli eventi è traboccata, la cartella viene riletta";
const std::string kUnknownLine = "Evento di una cartella non osservata: la cartella viene riletta";
const std::string kRootLostLine =
    "La cartella osservata è stata spostata o eliminata: l'osservazione delle modifiche si ferma";

struct Case {
    const char* name;
    std::vector<std::string> tree;  // below the root, before watching starts
    std::vector<Step> steps;
    std::vector<ChangeEvent> events;
    // Every line logged during the case, in order. The default means that nothing may be logged.
    std::vector<std::string> logs = {};
    // How often the third callback, the one for lost changes, has to be called.
    int changes_lost = 0;
    // The root counts as well: a new folder d with a folder sub inside gives 3. Left unset,
    // neither the translator's count nor the kernel's is checked.
    std::optional<std::size_t> watched = std::nullopt;  // folders watched at the end
    // Relative paths, turned into folder ids before watching starts, so these folders are listed
    // in tree too.
    std::vector<std::string> skip = {};
    std::size_t watch_limit = 1000;
    // Goes to watch_root and nowhere else; the fake tree is built under kRoot in any case.
    std::string root = kRoot;
};

// The kernel sets IN_ISDIR beside the event bit when the named item is a folder; the translator
// has no other hint in the record itself.
constexpr std::uint32_t kDirCreate = IN_CREATE | IN_ISDIR;
constexpr std::uint32_t kDirFrom = IN_MOVED_FROM | IN_ISDIR;
constexpr std::uint32_t kDirTo = IN_MOVED_TO | IN_ISDIR;
constexpr std::uint32_t kDirDelete = IN_DELETE | IN_ISDIR;

// Fields are given by position, so a row that sets a late one, such as skip, spells out those
// before it. Times add up over the wait and busy steps. In
// file_kept_open_is_reported_at_most_once_a_second the writes at 0 and 600 ms give one event by
// 1100 ms, the writes at 1100 and 1400 ms give the second by 2100 ms, and the close gives the
// third at once.
const Case kCases[] = {
    {"file_created_written_closed",
     {},
     {make("f"), read({{"", IN_CREATE, "f"}, {"", IN_MODIFY, "f"}, {"", IN_CLOSE_WRITE, "f"}})},
     {created("f"), modified("f")}},
    {"folder_created_with_files_already_inside",
     {},
     {make("d/"), make("d/x"), make("d/sub/"), make("d/sub/y"), read({{"", kDirCreate, "d"}}),
      // Both new folders are watched: what appears in them later is reported too.
      make("d/sub/z"), read({{"d/sub", IN_CREATE, "z"}})},
     {created_folder("d"), created_folder("d/sub"), created("d/x"), created("d/sub/y"), created("d/sub/z")},
     {},
     0,
     3},
    {"folder_created_and_gone_before_it_is_read",
     {},
     {read({{"", kDirCreate, "d"}, {"", kDirDelete, "d"}})},
     {created_folder("d"), deleted_folder("d")},
     {},
     0,
     1},
    {"move_within_a_folder",
     {"a"},
     {move("a", "b"), read({{"", IN_MOVED_FROM, "a", 7}, {"", IN_MOVED_TO, "b", 7}})},
     {moved("a", "b")}},
    {"move_across_folders",
     {"x/", "y/", "x/f"},
     {move("x/f", "y/f"), read({{"x", IN_MOVED_FROM, "f", 3}, {"y", IN_MOVED_TO, "f", 3}})},
     {moved("x/f", "y/f")}},
    {"move_split_across_two_reads",
     {"x/", "y/", "x/f"},
     {move("x/f", "y/f"), read({{"x", IN_CREATE, "g"}, {"x", IN_MOVED_FROM, "f", 3}}), reported(1),
      read({{"y", IN_MOVED_TO, "f", 3}, {"y", IN_CREATE, "h"}})},
     {created("x/g"), moved("x/f", "y/f"), created("y/h")}},
    {"moved_folder_keeps_its_watches_under_the_new_path",
     {"a/", "a/s/", "a/s/t/"},
     {move("a", "b"), read({{"", kDirFrom, "a", 9}}), read({{"", kDirTo, "b", 9}}),
      read({{"a/s/t", IN_CREATE, "n"}, {"a/s", IN_CLOSE_WRITE, "m"}})},
     {moved_folder("a", "b"), created("b/s/t/n"), modified("b/s/m")},
     {},
     0,
     4},
    {"folder_moved_onto_an_empty_folder_replaces_its_watch",
     {"a/", "b/", "a/s/"},
     {remove("b"), move("a", "b"), read({{"", kDirFrom, "a", 4}, {"", kDirTo, "b", 4}}),
      read({{"a/s", IN_CREATE, "n"}})},
     {moved_folder("a", "b"), created("b/s/n")},
     {},
     0,
     3},
    {"unpaired_move_from_is_deleted_at_the_next_read",
     {"f"},
     {remove("f"), read({{"", IN_MOVED_FROM, "f", 4}}), reported(0), read({{"", IN_CREATE, "g"}})},
     {deleted("f"), created("g")}},
    {"unpaired_move_from_is_deleted_after_a_short_wait",
     {"f"},
     {remove("f"), read({{"", IN_MOVED_FROM, "f", 4}}), wait(5), reported(0), wait(10), reported(1)},
     {deleted("f")}},
    {"name_taken_again_in_the_same_read_comes_after_the_deletion",
     {"f", "d/"},
     {read({{"", IN_MOVED_FROM, "f", 2}, {"", IN_CREATE, "f"}, {"", kDirFrom, "d", 3}, {"", kDirCreate, "d"}})},
     {deleted("f"), created("f"), deleted_folder("d"), created_folder("d")},
     {},
     0,
     2},
    {"folder_moved_out_drops_its_watches",
     {"a/", "a/s/"},
     // What happens in it after it left is not ours, even before it is known to stay away.
     {remove("a"), read({{"", kDirFrom, "a", 5}, {"a/s", IN_CREATE, "early"}}), wait(20),
      // Records its watches queued before they were dropped: nothing, and no rescan.
      read({{"a/s", IN_CREATE, "late"}, {"a/s", IN_IGNORED, ""}, {"a", IN_IGNORED, ""}})},
     {deleted_folder("a")},
     {},
     0,
     1},
    {"unpaired_move_to_of_a_folder_reports_its_content",
     {},
     {make("in/"), make("in/f"), make("in/s/"), make("in/s/g"), read({{"", kDirTo, "in", 8}}),
      make("in/s/h"), read({{"in/s", IN_CREATE, "h"}})},
     {created_folder("in"), created("in/f"), created_folder("in/s"), created("in/s/g"), created("in/s/h")},
     {},
     0,
     3},
    {"unpaired_move_to_of_a_file_is_created",
     {},
     {make("f"), read({{"", IN_MOVED_TO, "f", 6}})},
     {created("f")}},
    {"deletions",
     {"f", "d/", "d/s/"},
     {remove("f"), remove("d"),
      read({{"", IN_DELETE, "f"}, {"d/s", IN_DELETE_SELF, ""}, {"d/s", IN_IGNORED, ""}, {"d", kDirDelete, "s"},
            {"d", IN_DELETE_SELF, ""}, {"d", IN_IGNORED, ""}, {"", kDirDelete, "d"}})},
     {deleted("f"), deleted_folder("d/s"), deleted_folder("d")},
     {},
     0,
     1},
    {"attributes",
     {"f", "d/"},
     {read({{"", IN_ATTRIB, "f"}, {"", IN_ATTRIB | IN_ISDIR, "d"}, {"d", IN_ATTRIB, ""}})},
     {modified("f"), ev(ChangeEvent::Kind::modified, true, "d")}},
    {"overflow_rereads_the_tree_without_reporting_it",
     {"a/", "a/f"},
     {make("b/"), make("b/old"), read({{"", IN_CREATE, "x"}, {"", IN_Q_OVERFLOW, "", 0, -1}}),
      read({{"b", IN_CREATE, "new"}, {"a", IN_CREATE, "g"}})},
     {created("x"), created("b/new"), created("a/g")},
     {kOverflowLine},
     1,
     3},
    {"overflow_forgets_folders_gone_meanwhile",
     {"a/", "b/"},
     {remove("a"), read({{"", IN_Q_OVERFLOW, "", 0, -1}}), read({{"a", IN_CREATE, "late"}, {"a", IN_IGNORED, ""}})},
     {},
     {kOverflowLine},
     1,
     2},
    {"unknown_watch_rereads_the_tree_once",
     {"a/"},
     {read({{"", IN_CREATE, "f", 0, 77}, {"", IN_CREATE, "g", 0, 77}}), read({{"", IN_CREATE, "h", 0, 77}}),
      read({{"a", IN_CREATE, "ok"}})},
     {created("a/ok")},
     {kUnknownLine},
     1,
     2},
    {"ignored_of_an_unknown_watch_is_nothing",
     {},
     {read({{"", IN_IGNORED, "", 0, 55}})},
     {}},
    {"write_and_close_within_a_second_is_reported_by_the_close",
     {"f"},
     {read({{"", IN_MODIFY, "f"}}), wait(300), read({{"", IN_MODIFY, "f"}}), wait(300), read({{"", IN_MODIFY, "f"}}),
      read({{"", IN_CLOSE_WRITE, "f"}}), wait(2000)},
     {modified("f")}},
    {"file_kept_open_is_reported_at_most_once_a_second",
     {"f"},
     {read({{"", IN_MODIFY, "f"}}), wait(600), read({{"", IN_MODIFY, "f"}}), reported(0), wait(500), reported(1),
      read({{"", IN_MODIFY, "f"}}), wait(300), read({{"", IN_MODIFY, "f"}}), reported(1), wait(700), reported(2),
      read({{"", IN_MODIFY, "f"}}), reported(2), read({{"", IN_CLOSE_WRITE, "f"}}), reported(3)},
     {modified("f"), modified("f"), modified("f")}},
    {"writes_read_with_their_close_are_reported_once",
     {"f"},
     {read({{"", IN_MODIFY, "f"}}), busy(3000), read({{"", IN_MODIFY, "f"}, {"", IN_CLOSE_WRITE, "f"}})},
     {modified("f")}},
    {"last_write_of_a_file_kept_open_is_reported_a_second_later",
     {"f"},
     {read({{"", IN_MODIFY, "f"}}), wait(999), reported(0), wait(1), reported(1),
      // After a quiet spell a new write waits its second again, also when no wait ended meanwhile.
      busy(5000), read({{"", IN_MODIFY, "f"}}), reported(1), wait(999), reported(1), wait(1), reported(2), wait(5000),
      reported(2)},
     {modified("f"), modified("f")}},
    {"skipped_folder_is_never_watched_nor_reported",
     {"dest/", "dest/backup_1/", "a/"},
     {make("dest/backup_2/"),
      read({{"", kDirFrom, "dest", 1}, {"", kDirTo, "dest2", 1}, {"", kDirFrom, "dest2", 2}, {"", kDirTo, "dest", 2}}),
      remove("dest"), read({{"", kDirDelete, "dest"}}), make("dest/"), read({{"", kDirCreate, "dest"}}),
      make("a/x/"), read({{"a", kDirCreate, "x"}})},
     {created_folder("a/x")},
     {},
     0,
     3,
     {"dest"}},
    {"watch_limit_logs_once_and_watching_goes_on",
     {"a/", "b/", "c/", "c/d/"},
     {read({{"a", IN_CREATE, "f"}}), make("n/"), make("n/f"), read({{"", kDirCreate, "n"}})},
     {created("a/f"), created_folder("n"), created("n/f")},
     {"Limite di osservazione raggiunto (fs.inotify.max_user_watches): 2 cartelle non sono osservate; le loro "
      "modifiche arriveranno con il prossimo backup",
      "Limite di osservazione raggiunto (fs.inotify.max_user_watches): 1 cartella non è osservata; le sue modifiche "
      "arriveranno con il prossimo backup"},
     2,
     3,
     {},
     3},
    {"root_moved_away_ends_watching",
     {"a/"},
     {read({{"", IN_MOVE_SELF, ""}, {"a", IN_CREATE, "f"}}), read({{"a", IN_CREATE, "g"}})},
     {},
     {kRootLostLine},
     1,
     0},
    {"root_given_with_a_trailing_separator",
     {"a/"},
     {read({{"", IN_CREATE, "f"}, {"a", IN_CREATE, "g"}})},
     {created("f"), created("a/g")},
     {},
     0,
     2,
     {},
     1000,
     "/r/"},
};

// Without it gtest would print a failing parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TranslatorTable : public ::testing::TestWithParam<Case> {};

TEST_P(TranslatorTable, ReportsLogsAndWatches) {
    const Case& c = GetParam();
    FakeSystem fs;
    fs.watch_limit = c.watch_limit;
    // The root and the tree exist before the translator does, so nothing in them is expected as an
    // event.
    fs.make(kRoot + "/");
    for (const std::string& t : c.tree) fs.make(kRoot + "/" + t);
    std::vector<FolderId> skip;
    for (const std::string& s : c.skip) skip.push_back(fs.id_for(kRoot + "/" + s));

    std::vector<ChangeEvent> events;
    std::vector<std::string> logs;
    int lost = 0;
    // The callbacks hold references to events, logs and lost, and the translator is given fs, so
    // all four are declared before it and outlive it.
    InotifyTranslator translator(fs,
                                 NotifierCallbacks{[&](const ChangeEvent& e) { events.push_back(e); },
                                                   [&](const std::string& line) { logs.push_back(line); },
                                                   [&] { ++lost; }},
                                 skip);
    // An assertion and not an expectation: without a watched root the steps below would prove
    // nothing.
    ASSERT_TRUE(translator.watch_root(c.root));
    translator.watch_below_root();

    // An hour past the clock's zero, so no moment in a case equals a default time_point. Time
    // stands still except in wait and busy steps, which keeps the cases independent of the
    // machine's speed.
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        switch (s.kind) {
            case Step::read: {
                std::vector<InotifyRecord> records;
                for (const Rec& r : s.records) {
                    // Looked up when the step runs, not beforehand: a folder such as "d/sub" gets
                    // its watch during an earlier read of the same case.
                    const auto wd = r.wd ? std::optional<int>(r.wd)
                                         : fs.wd_added_for(r.folder.empty() ? kRoot : kRoot + "/" + r.folder);
                    // Leaves the test before the empty optional is dereferenced, and names the
                    // step whose folder was not watched when it should have been.
                    ASSERT_TRUE(wd) << "step " << i << ": no watch was added for " << r.folder;
                    records.push_back(InotifyRecord{*wd, r.mask, r.cookie, r.name});
                    // By the time a reader sees IN_IGNORED the kernel has let go of the watch, so
                    // the fake drops it before the record is fed.
                    if (r.mask & IN_IGNORED) fs.dropped(*wd);
                }
                translator.feed(records, now);
                break;
            }
            case Step::wait:
                now += std::chrono::milliseconds(s.n);
                // One tick at the end of the whole wait, even if a deadline passed in the middle,
                // like a reader that wakes late.
                translator.tick(now);
                break;
            // No tick here: the translator learns of the elapsed time from the next feed or wait.
            // This is how a close can arrive in time to stand for a write whose second is long
            // over.
            case Step::busy: now += std::chrono::milliseconds(s.n); break;
            case Step::make: fs.make(kRoot + "/" + s.a); break;
            case Step::move: fs.move(kRoot + "/" + s.a, kRoot + "/" + s.b); break;
            case Step::remove: fs.remove(kRoot + "/" + s.a); break;
            // The total since the start of the case, not since the last count. A mismatch is noted
            // and the steps go on.
            case Step::count: EXPECT_EQ(events.size(), static_cast<std::size_t>(s.n)) << "after step " << i; break;
        }
    }
    // Order counts too: a deletion reported after the creation that took its name again would fail
    // here.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(logs, c.logs);
    EXPECT_EQ(lost, c.changes_lost);
    if (c.watched) {
        EXPECT_EQ(translator.watched_folders(), *c.watched);
        // Compared with the same number as the translator's own count. A folder it forgot without
        // removing the watch would leave the kernel's count higher.
        EXPECT_EQ(fs.watches(), *c.watched) << "watches the kernel still holds";
    }
}

// Test names come from the cases, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Mirror, TranslatorTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 1 GiB file written in 1 MiB chunks over 2.5 s, each write one record in a read of its own,
// the reader's waits ending at every deadline: at most three modified events, the last one the
// close's.
TEST(InotifyTranslator, LargeFileWrittenInChunksIsReportedAtMostThreeTimes) {
    FakeSystem fs;
    fs.make(kRoot + "/");
    fs.make(kRoot + "/big");
    std::vector<ChangeEvent> events;
    InotifyTranslator translator(fs, NotifierCallbacks{[&](const ChangeEvent& e) { events.push_back(e); }, {}, {}}, {});
    // The root holds just a file, so there is nothing below it to watch.
    ASSERT_TRUE(translator.watch_root(kRoot));
    const int wd = *fs.wd_added_for(kRoot);

    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    // 1024 chunks of 2.5 ms make 2560 ms in all.
    const auto step = std::chrono::microseconds(2500);
    translator.feed({{wd, IN_CREATE, 0, "big"}}, now);
    for (int chunk = 0; chunk < 1024; ++chunk) {
        translator.feed({{wd, IN_MODIFY, 0, "big"}}, now);
        const Clock::time_point next = now + step;
        // Plays the reader waking exactly at each deadline up to the next write. The deadline is
        // asked for again after each tick, because a tick may clear it or leave a later one. With
        // a second between reports, writes from 0 ms on are reported around 1000 and 2000 ms, and
        // the close at 2560 ms gives the third event.
        for (auto d = translator.next_deadline(); d && *d <= next; d = translator.next_deadline())
            translator.tick(*d);
        now = next;
    }
    translator.feed({{wd, IN_CLOSE_WRITE, 0, "big"}}, now);
    // Long after the close, so a write still pending would come out now as one event too many.
    translator.tick(now + std::chrono::seconds(5));

    // front() and back() below need separate events: the creation and at least one modification.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), created("big"));
    // The creation is the one event taken off; the file is neither moved nor deleted.
    const std::size_t modifications = events.size() - 1;
    EXPECT_LE(modifications, 3u);
    EXPECT_EQ(events.back(), modified("big"));
    // Nothing is left to wait for, so a reader would have no reason to wake before the next
    // record.
    EXPECT_FALSE(translator.next_deadline());
}

TEST(InotifyTranslator, ParsesRecordsAsTheKernelPacksThem) {
    // Two records, the first with a name padded to 16 bytes, the second without a name.
    alignas(inotify_event) char buffer[2 * sizeof(inotify_event) + 16] = {};
    inotify_event first{};
    first.wd = 3;
    first.mask = IN_MOVED_FROM | IN_ISDIR;
    first.cookie = 42;
    // The length counts the padding as well as the name, so the next record starts 16 bytes after
    // the first header, not 7.
    first.len = 16;
    std::memcpy(buffer, &first, sizeof first);
    // Seven bytes: three letters, two bytes for the accented one, a space and a letter. The nine
    // zero bytes left in the buffer end the name and pad it.
    std::memcpy(buffer + sizeof first, "caf\xc3\xa8 e", 7);
    inotify_event second{};
    second.wd = 5;
    second.mask = IN_IGNORED;
    // Its len stays 0, so the record is the bare header and fills the buffer to its last byte.
    std::memcpy(buffer + sizeof first + 16, &second, sizeof second);

    const auto records = parse_inotify_records(buffer, sizeof buffer);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].wd, 3);
    EXPECT_EQ(records[0].mask, IN_MOVED_FROM | IN_ISDIR);
    EXPECT_EQ(records[0].cookie, 42u);
    // The name ends at the first zero byte: 7 bytes come back, not the 16 announced by len, and
    // the UTF-8 bytes are unchanged.
    EXPECT_EQ(records[0].name, "caf\xc3\xa8 e");
    EXPECT_EQ(records[1].wd, 5);
    EXPECT_EQ(records[1].name, "");
    // A cut-off record is not made up.
    EXPECT_EQ(parse_inotify_records(buffer, sizeof first + 8).size(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace salvadex
