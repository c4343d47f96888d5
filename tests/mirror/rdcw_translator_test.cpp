// Recorded ReadDirectoryChangesW buffers (chains of FILE_NOTIFY_INFORMATION records, built here
// from action and name) fed to the translator over a fake file system: what each sequence must
// report and log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fake_item_tree.h"
#include "mirror/rdcw_translator.h"

namespace salvadex {

// inline: another test file prints change events too.
inline void PrintTo(const ChangeEvent& e, std::ostream* os) {
    // The index is the numeric value of the kind, so this order has to follow the order of the
    // enumerators of ChangeEvent::Kind; a kind added there needs a name here, or the lookup runs
    // past the array.
    static const char* const kinds[] = {"modified", "created", "moved", "deleted"};
    *os << kinds[static_cast<int>(e.kind)] << (e.is_folder ? " folder " : " file ") << e.path;
    if (!e.dest_path.empty()) *os << " -> " << e.dest_path;
}

namespace test {
namespace {

using Clock = RdcwTranslator::Clock;
using Bytes = std::vector<unsigned char>;

// The values are those of FILE_ACTION_ADDED to FILE_ACTION_RENAMED_NEW_NAME. A rename arrives as
// two records, kOldName then kNewName, which the translator has to pair.
constexpr std::uint32_t kAdded = 1, kRemoved = 2, kModified = 3, kOldName = 4, kNewName = 5;

// Expects well-formed UTF-8: the lead byte alone decides how many bytes are read, and nothing
// checks that they are there. Names that are broken on purpose go through Rec::units instead.
std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp;
        std::size_t n;
        // The lead byte gives the length and the top bits of the code point. For "à" (C3 A0), 0xC3
        // & 0x1F is 3 and n is 2; the loop below then makes 3 << 6 | 0x20 = 0xE0.
        if (c < 0x80) cp = c, n = 1;
        else if (c < 0xE0) cp = c & 0x1F, n = 2;
        else if (c < 0xF0) cp = c & 0x0F, n = 3;
        else cp = c & 0x07, n = 4;
        for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        // Code points above the basic plane need a surrogate pair. 😀 is U+1F600: less 0x10000 it
        // is 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Overwrites four bytes in place, lowest byte first, as the records store their numbers: 4096
// becomes 00 10 00 00. The buffer must already reach at + 4, since nothing grows here.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// One FILE_NOTIFY_INFORMATION: the name in UTF-8 (turned into UTF-16LE), or raw code units.
struct Rec {
    std::uint32_t action;
    std::string name;
    // When set, it replaces the name altogether, so the cases can send a lone surrogate or a NUL
    // inside a name exactly as given.
    std::optional<std::u16string> units = std::nullopt;
};

// The chain as the system lays it out: each record aligned (Windows: on 4 bytes, wine: on 2),
// NextEntryOffset pointing at the next one, 0 in the last.
Bytes encode(const std::vector<Rec>& records, std::size_t align = 4) {
    Bytes out;
    std::size_t previous = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::u16string name = records[i].units ? *records[i].units : utf16(records[i].name);
        const std::size_t at = out.size();
        // A record's offset can be filled in only once the next one's place is known, padding
        // included. With "ok" first, 12 header bytes and 4 name bytes end at 16, so the first
        // record gets 16.
        if (i > 0) put32(out, previous, static_cast<std::uint32_t>(at - previous));
        // The header is three 32-bit numbers: offset, action, name length. The name follows at
        // byte 12 without a terminating NUL.
        out.resize(at + 12 + name.size() * 2);
        // Stays 0 if no record follows, which is what ends the chain.
        put32(out, at, 0);
        put32(out, at + 4, records[i].action);
        // The length counts bytes, not characters: "second" gives 12.
        put32(out, at + 8, static_cast<std::uint32_t>(name.size() * 2));
        for (std::size_t k = 0; k < name.size(); ++k) {
            out[at + 12 + 2 * k] = static_cast<unsigned char>(name[k] & 0xFF);
            out[at + 13 + 2 * k] = static_cast<unsigned char>(name[k] >> 8);
        }
        // Rounds up to the alignment, after the last record too. "x" takes 14 bytes and is padded
        // to 16 at alignment 4; at alignment 2 nothing is added, because a header and whole code
        // units are even already.
        out.resize((out.size() + align - 1) / align * align);
        previous = at;
    }
    return out;
}

const std::string kRoot = "C:\\r";

// A tree of relative paths ("a\" a folder, "a\f" a file); a folder keeps its identity when it moves.
class FakeSystem : public RdcwSystem, public FakeItemTree {
public:
    FakeSystem() : FakeItemTree('\\', 7) {}

    // Gives no identity for a file or for a path that is not in the tree at this moment, so a
    // folder removed by an earlier step can no longer be looked up here.
    std::optional<FolderId> folder_id(const std::string& path) override {
        const auto it = items_.find(relative(path));
        if (it == items_.end() || !it->second.folder) return std::nullopt;
        return it->second.id;
    }
    // Appends to entries without clearing them. The root is not looked up, so listing it succeeds
    // even when the tree is empty; elsewhere a missing path or a file gives false.
    bool list_folder(const std::string& path, std::vector<RdcwEntry>& entries) override {
        const std::string rel = relative(path);
        if (!rel.empty()) {
            const auto self = items_.find(rel);
            if (self == items_.end() || !self->second.folder) return false;
        }
        const std::string prefix = rel.empty() ? "" : rel + "\\";
        for (const auto& [p, item] : items_) {
            // Keeps direct children only: nothing after the prefix may hold another separator. For
            // "a\" the item "a\s" is listed, while "a\s\f" waits until "a\s" is listed itself.
            if (!p.starts_with(prefix) || p.find('\\', prefix.size()) != std::string::npos) continue;
            entries.push_back(RdcwEntry{p.substr(prefix.size()), item.folder, item.id});
        }
        return true;
    }

private:
    // Cuts the root and its separator: "C:\r\a\f" gives "a\f", and the root itself gives an empty
    // string. A path that does not start with the root fails the test but does not stop it.
    static std::string relative(const std::string& path) {
        EXPECT_TRUE(path.starts_with(kRoot)) << path;
        return path.size() > kRoot.size() ? path.substr(kRoot.size() + 1) : std::string();
    }
};

// One action of a case. Which fields count depends on kind: bytes for read and raw, a for make and
// remove, a and b for move, n as milliseconds for wait and as a number of events for count.
struct Step {
    enum Kind { read, raw, overflow, wait, make, move, remove, count } kind;
    Bytes bytes = {};
    std::string a = {}, b = {};
    int n = 0;
};

// Differs from raw only in how the bytes are made; both reach the translator through the same call
// to feed.
Step read(const std::vector<Rec>& records) { return {Step::read, encode(records)}; }
// The same as wine lays it out.
Step read_wine(const std::vector<Rec>& records) { return {Step::read, encode(records, 2)}; }
// Takes the bytes as they are, so they can be damaged or, as in raw({}), empty: a read of zero
// bytes.
Step raw(Bytes bytes) { return {Step::raw, std::move(bytes)}; }
// The read ended with ERROR_NOTIFY_ENUM_DIR.
Step overflow() { return {Step::overflow}; }
// Time passes (ms) and the reader's wait ends.
Step wait(int ms) { return {Step::wait, {}, {}, {}, ms}; }
// make, move and remove change the fake file system and tell the translator nothing. It hears of
// the change when a later step feeds it the records, and by then the tree is already in its new
// state, as with a real read.
Step make(std::string rel) { return {Step::make, {}, std::move(rel)}; }
Step move(std::string from, std::string to) { return {Step::move, {}, std::move(from), std::move(to)}; }
Step remove(std::string rel) { return {Step::remove, {}, std::move(rel)}; }
// How many events have been reported by now.
Step reported(int n) { return {Step::count, {}, {}, {}, n}; }

// Builds the full paths the translator is expected to report. An empty dest has to stay empty
// rather than become the root with a separator, or an event that is no move would compare unequal.
ChangeEvent ev(ChangeEvent::Kind kind, bool folder, const std::string& rel, const std::string& dest = {}) {
    return ChangeEvent{kind, folder, kRoot + "\\" + rel, dest.empty() ? std::string() : kRoot + "\\" + dest};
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

// Log lines are compared whole, so the text here has to match the translator's letter for letter.
const std::string kOverflowLine =
    "Troppe modifiche insieme: la coda degli eventi è traboccata, la cartella viene riletta";
const std::string kDamagedLine = "Notifica delle modifiche illeggibile: la cartella viene riletta";

// Buffers broken in the ways untrusted bytes can be. Each holds one sound record ("ok") first.
Bytes sound_then(const std::vector<Rec>& rest) {
    // The sound record comes first so that a case can show what happens to the records ahead of
    // the damage: with the damage in the second record, created("ok") is still expected.
    std::vector<Rec> all{{kAdded, "ok"}};
    all.insert(all.end(), rest.begin(), rest.end());
    return encode(all);
}
Bytes truncated() {
    Bytes b = sound_then({{kAdded, "second"}});
    // Leaves 34 of 40 bytes. The second header is whole and still announces 12 bytes of name, but
    // only 6 are there.
    b.resize(b.size() - 6);
    return b;
}
Bytes header_cut() {
    Bytes b = sound_then({{kAdded, "second"}});
    b.resize(16 + 8);  // "ok" takes 16 bytes; 8 of the next header remain
    return b;
}
Bytes next_offset(std::uint32_t next) {
    Bytes b = sound_then({{kAdded, "second"}});
    // Byte 0 is the offset of the first record, so here "ok" itself is damaged and these cases
    // expect no event. The valid value would be 16: 8 lies inside the record, 17 is odd, and 4096
    // and 0xFFFFFFFC point outside the 40 bytes.
    put32(b, 0, next);
    return b;
}
Bytes name_length(std::uint32_t length) {
    Bytes b = sound_then({{kAdded, "second"}});
    // The length field of the second record, which starts at 16. The name's own bytes stay as they
    // were, so the announced length is the sole thing wrong.
    put32(b, 16 + 8, length);
    return b;
}

struct Case {
    const char* name;
    std::vector<std::string> tree;  // below the root, before watching starts
    std::vector<Step> steps;
    // Compared in this order and in full: kind, folder or file, and both paths.
    std::vector<ChangeEvent> events;
    std::vector<std::string> logs = {};
    int changes_lost = 0;
    // Folders below the root whose changes must not be reported. They are handed over as
    // identities, not names, so a skipped folder stays skipped after a rename; a case may also
    // name a folder that a later step makes.
    std::vector<std::string> skip = {};
};

// Times are traced by adding up the waits. In the continuous case the first write, at 0, is
// reported at 1000; the write at 1000 is still unreported at 1900 and comes out at 2000; the one
// at 2000 comes out at 3000. An old name without its partner waits 10 ms before it counts as a
// deletion: nothing after wait(9), the event after wait(1). Removal records do not say whether a
// folder or a file went, and the item is gone by then, so deleted_folder is expected from what the
// translator knew before.
const Case kCases[] = {
    {"added_removed", {}, {make("f"), read({{kAdded, "f"}}), remove("f"), read({{kRemoved, "f"}})}, {created("f"), deleted("f")}},
    {"added_in_subfolder", {"a\\", "a\\b\\"}, {make("a\\b\\f"), read({{kAdded, "a\\b\\f"}})}, {created("a\\b\\f")}},
    // A save: the first write waits for the interval, further writes within it are folded in.
    {"modified_once_after_the_interval",
     {"f"},
     {read({{kModified, "f"}, {kModified, "f"}}), wait(999), reported(0), read({{kModified, "f"}}), wait(1), reported(1),
      wait(5000)},
     {modified("f")}},
    // Written without pause for 2.5 s: once a second, the last writes reported too.
    {"modified_continuously_at_most_once_a_second",
     {"f"},
     {read({{kModified, "f"}}), wait(500), read({{kModified, "f"}}), wait(500), reported(1), read({{kModified, "f"}}),
      wait(500), read({{kModified, "f"}}), wait(400), reported(1), wait(100), reported(2), read({{kModified, "f"}}),
      wait(500), reported(2), wait(500), reported(3), wait(5000)},
     {modified("f"), modified("f"), modified("f")}},
    {"modified_folder_is_nothing", {"d\\"}, {read({{kModified, "d"}}), wait(5000)}, {}},
    {"rename_within_folder",
     {"a\\", "a\\x"},
     {move("a\\x", "a\\y"), read({{kOldName, "a\\x"}, {kNewName, "a\\y"}})},
     {moved("a\\x", "a\\y")}},
    {"rename_across_folders",
     {"a\\", "b\\", "a\\x"},
     {move("a\\x", "b\\x"), read({{kOldName, "a\\x"}, {kNewName, "b\\x"}})},
     {moved("a\\x", "b\\x")}},
    // Written and renamed within the interval (a save under a temporary name): the write is
    // reported under the new name, so the moved copy is brought up to date.
    {"written_then_renamed",
     {"a\\", "a\\x.tmp"},
     {read({{kModified, "a\\x.tmp"}}), move("a\\x.tmp", "a\\x"), read({{kOldName, "a\\x.tmp"}, {kNewName, "a\\x"}}),
      wait(999), reported(1), wait(1)},
     {moved("a\\x.tmp", "a\\x"), modified("a\\x")}},
    {"written_in_a_folder_then_the_folder_renamed",
     {"a\\", "a\\f"},
     {read({{kModified, "a\\f"}}), move("a", "b"), read({{kOldName, "a"}, {kNewName, "b"}}), wait(1000)},
     {moved_folder("a", "b"), modified("b\\f")}},
    // The folders below a renamed folder are known under the new name.
    {"folder_renamed_then_emptied",
     {"a\\", "a\\s\\", "a\\s\\f"},
     {move("a", "b"), read({{kOldName, "a"}, {kNewName, "b"}}), remove("b\\s"),
      read({{kRemoved, "b\\s\\f"}, {kRemoved, "b\\s"}})},
     {moved_folder("a", "b"), deleted("b\\s\\f"), deleted_folder("b\\s")}},
    {"rename_paired_across_reads",
     {"x"},
     {move("x", "y"), read({{kOldName, "x"}}), reported(0), read({{kNewName, "y"}})},
     {moved("x", "y")}},
    {"records_packed_as_wine_does",
     {"sub\\"},
     {make("a.txt"), move("sub", "citta"),
      read_wine({{kAdded, "a.txt"}, {kModified, "a.txt"}, {kOldName, "sub"}, {kNewName, "citta"}}), wait(1000)},
     {created("a.txt"), moved_folder("sub", "citta"), modified("a.txt")}},
    {"unpaired_old_name_at_end_of_read",
     {"d\\"},
     {remove("d"), read({{kOldName, "d"}}), wait(9), reported(0), wait(1)},
     {deleted_folder("d")}},
    {"unpaired_old_name_before_another_record",
     {"x"},
     {remove("x"), make("y"), read({{kOldName, "x"}, {kAdded, "y"}})},
     {deleted("x"), created("y")}},
    // A folder moved in from outside: its content has no records of its own.
    {"unpaired_new_name_brings_its_content",
     {},
     {make("n\\"), make("n\\f"), make("n\\s\\"), make("n\\s\\g"), read({{kNewName, "n"}})},
     {created_folder("n"), created("n\\f"), created_folder("n\\s"), created("n\\s\\g")}},
    {"folder_created_and_deleted",
     {},
     {make("d\\"), read({{kAdded, "d"}}), make("d\\f"), read({{kAdded, "d\\f"}}), remove("d"),
      read({{kRemoved, "d\\f"}, {kRemoved, "d"}})},
     {created_folder("d"), created("d\\f"), deleted("d\\f"), deleted_folder("d")}},
    {"deleted_folder_known_from_the_start",
     {"d\\", "d\\e\\"},
     {remove("d"), read({{kRemoved, "d\\e"}, {kRemoved, "d"}})},
     {deleted_folder("d\\e"), deleted_folder("d")}},
    {"non_ascii_names",
     {"Città\\"},
     {make("Città\\😀 naïve.txt"), read({{kAdded, "Città\\😀 naïve.txt"}}), move("Città", "日本"),
      read({{kOldName, "Città"}, {kNewName, "日本"}})},
     {created("Città\\😀 naïve.txt"), moved_folder("Città", "日本")}},
    // Zero bytes: the system's buffer overflowed. The tree is read again, so later records are
    // understood; the next run does the rest.
    {"overflow_zero_bytes",
     {"old\\"},
     {remove("old"), make("new\\"), raw({}), read({{kRemoved, "new"}})},
     {deleted_folder("new")},
     {kOverflowLine},
     1},
    {"overflow_enum_dir_reports_a_waiting_old_name",
     {"x"},
     {remove("x"), read({{kOldName, "x"}}), overflow(), wait(5000)},
     {deleted("x")},
     {kOverflowLine},
     1},
    {"overflow_forgets_writes", {"f"}, {read({{kModified, "f"}}), overflow(), wait(5000)}, {}, {kOverflowLine}, 1},
    {"damaged_truncated", {}, {raw(truncated())}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_header_cut", {}, {raw(header_cut())}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_offset_past_end", {}, {raw(next_offset(4096))}, {}, {kDamagedLine}, 1},
    {"damaged_offset_inside_own_record", {}, {raw(next_offset(8))}, {}, {kDamagedLine}, 1},
    {"damaged_offset_odd", {}, {raw(next_offset(17))}, {}, {kDamagedLine}, 1},
    {"damaged_offset_wraps", {}, {raw(next_offset(0xFFFFFFFC))}, {}, {kDamagedLine}, 1},
    {"damaged_odd_length", {}, {raw(name_length(5))}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_length_past_end", {}, {raw(name_length(0x7FFFFFFE))}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_zero_length", {}, {raw(name_length(0))}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_short_buffer", {}, {raw({1, 2, 3})}, {}, {kDamagedLine}, 1},
    {"damaged_lone_high_surrogate", {}, {raw(sound_then({{kAdded, "", std::u16string{u'a', char16_t(0xD83D)}}}))}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_lone_low_surrogate", {}, {raw(sound_then({{kAdded, "", std::u16string{char16_t(0xDE00), u'z'}}}))}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_nul_in_name", {}, {raw(sound_then({{kAdded, "", std::u16string(u"a\0b", 3)}}))}, {created("ok")}, {kDamagedLine}, 1},
    // Names that would lead out of the root.
    {"damaged_dot_dot", {}, {raw(sound_then({{kRemoved, "..\\..\\Windows"}}))}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_leading_separator", {}, {raw(sound_then({{kRemoved, "\\Windows"}}))}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_drive", {}, {raw(sound_then({{kRemoved, "D:\\x"}}))}, {created("ok")}, {kDamagedLine}, 1},
    {"damaged_empty_component", {}, {raw(sound_then({{kRemoved, "a\\\\b"}}))}, {created("ok")}, {kDamagedLine}, 1},
    {"unknown_action_ignored", {}, {read({{7, "f:stream"}}), make("g"), read({{kAdded, "g"}})}, {created("g")}},
    // The destination inside the source: whatever the mirror writes there is not reported back.
    {"skipped_folder_dropped",
     {"dest\\", "dest\\backup_1\\"},
     {read({{kAdded, "dest\\backup_1\\f"}, {kModified, "dest\\backup_1\\f"}, {kRemoved, "dest\\x"}, {kModified, "dest"}}),
      make("f"), read({{kAdded, "f"}}), wait(5000)},
     {created("f")},
     {},
     0,
     {"dest"}},
    {"skipped_folder_made_later",
     {},
     {make("dest\\"), read({{kAdded, "dest"}, {kAdded, "dest\\backup_1"}}), make("g"), read({{kAdded, "g"}})},
     {created("g")},
     {},
     0,
     {"dest"}},
    {"skipped_folder_renamed_stays_skipped",
     {"dest\\"},
     {move("dest", "dest2"), read({{kOldName, "dest"}, {kNewName, "dest2"}, {kAdded, "dest2\\f"}})},
     {},
     {},
     0,
     {"dest"}},
    {"moved_into_and_out_of_skipped_folder",
     {"dest\\", "a", "dest\\b"},
     {move("a", "dest\\a"), move("dest\\b", "b"),
      read({{kOldName, "a"}, {kNewName, "dest\\a"}, {kOldName, "dest\\b"}, {kNewName, "b"}})},
     {deleted("a"), created("b")},
     {},
     0,
     {"dest"}},
};

// Used by the test library when it prints the parameter of a failing case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RdcwTable : public ::testing::TestWithParam<Case> {};

// Plays one case: builds the tree, starts the translator on it, runs the steps on a clock of its
// own, then compares everything the callbacks collected.
TEST_P(RdcwTable, ReportsAndLogs) {
    const Case& c = GetParam();
    FakeSystem fs;
    // Made before start, so this content is what the translator finds at the beginning, and the
    // cases expect no created events for it.
    for (const std::string& t : c.tree) fs.make(t);
    std::vector<FolderId> skip;
    for (const std::string& s : c.skip) skip.push_back(fs.id_for(s));

    // Filled by the callbacks through references, so these three have to be declared before the
    // translator and outlive it.
    std::vector<ChangeEvent> events;
    std::vector<std::string> logs;
    int lost = 0;
    RdcwTranslator translator(fs,
                              NotifierCallbacks{[&](const ChangeEvent& e) { events.push_back(e); },
                                                [&](const std::string& line) { logs.push_back(line); },
                                                [&] { ++lost; }},
                              skip);
    translator.start(kRoot);

    // Time moves only through wait steps, so no case depends on the speed of the machine. Starting
    // an hour after the epoch keeps every instant apart from a default-constructed time_point.
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        switch (s.kind) {
            case Step::read:
            case Step::raw: translator.feed(s.bytes.data(), s.bytes.size(), now); break;
            case Step::overflow: translator.overflowed(); break;
            case Step::wait:
                // One tick at the end of the wait, however long: wait(5000) does not call the
                // translator at each deadline in between. Cases that check an interval split the
                // wait, as with 999 and then 1.
                now += std::chrono::milliseconds(s.n);
                translator.tick(now);
                break;
            case Step::make: fs.make(s.a); break;
            case Step::move: fs.move(s.a, s.b); break;
            case Step::remove: fs.remove(s.a); break;
            // A wrong count is recorded and the case goes on; the step number in the message
            // starts at 0.
            case Step::count: EXPECT_EQ(events.size(), static_cast<std::size_t>(s.n)) << "after step " << i; break;
        }
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(logs, c.logs);
    EXPECT_EQ(lost, c.changes_lost);
    // Each case has to end with nothing pending. One that leaves a write or an old name waiting
    // fails here, even if its events match, and needs a closing wait.
    EXPECT_FALSE(translator.next_deadline()) << "something still waits";
}

// The case name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mirror, RdcwTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RdcwTranslator, ParsesTheChainAsTheSystemLaysItOut) {
    // The records take 28, 16 and 16 bytes: "a\b.txt" ends at 26 and is padded, "x" ends at 14 and
    // is padded, and 🎉 is two code units, which fill 16 exactly.
    const Bytes b = encode({{kAdded, "a\\b.txt"}, {kOldName, "x"}, {kNewName, "🎉"}});
    ASSERT_EQ(b.size() % 4, 0u);
    const RdcwParse p = parse_rdcw_records(b.data(), b.size());
    EXPECT_FALSE(p.damaged);
    // Stops the test on a wrong count, because the lines below index the records directly.
    ASSERT_EQ(p.records.size(), 3u);
    EXPECT_EQ(p.records[0].action, kAdded);
    EXPECT_EQ(p.records[0].name, "a\\b.txt");
    EXPECT_EQ(p.records[1].action, kOldName);
    EXPECT_EQ(p.records[2].name, "🎉");
    // The system may hand back more bytes than the chain uses: they are not read.
    Bytes padded = b;
    // The filler is not zero, so a parser that went on past the last record would meet a senseless
    // header. The offset 0 in that record has to end the chain.
    padded.resize(b.size() + 64, 0xCC);
    EXPECT_EQ(parse_rdcw_records(padded.data(), padded.size()).records.size(), 3u);
    EXPECT_FALSE(parse_rdcw_records(padded.data(), padded.size()).damaged);
}

// Every component of the path below the root is a plain name.
bool below_root(const std::string& path) {
    // The root itself does not pass: a separator must follow it.
    if (!path.starts_with(kRoot + "\\")) return false;
    std::size_t at = kRoot.size() + 1;
    while (true) {
        const std::size_t end = path.find('\\', at);
        const std::string c = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // An empty component comes from a doubled or trailing separator, as in "a\\b". The colon
        // rules out drives and streams, and the slash is refused because Windows takes it as a
        // separator too.
        if (c.empty() || c == "." || c == ".." || c.find_first_of(":/") != std::string::npos) return false;
        if (end == std::string::npos) return true;
        at = end + 1;
    }
}

// Random damage to a sound chain (bytes flipped, cut short): never a crash, never a path out of
// the root, and damage always noticed when the chain is cut inside a record.
TEST(RdcwTranslator, SurvivesRandomlyDamagedBuffers) {
    const Bytes sound = encode({{kAdded, "a"}, {kModified, "dir\\f"}, {kOldName, "x"}, {kNewName, "y"}, {kRemoved, "z"}});
    // A fixed seed gives the same damage on every run, so a failure can be repeated. Adding or
    // reordering calls to rng changes all the rounds after it.
    std::mt19937 rng(12345);
    FakeSystem fs;
    fs.make("dir\\");
    int events = 0;
    // One translator serves all the rounds, so what a damaged buffer leaves behind, such as a
    // waiting old name, meets the next one. The other two callbacks are left empty, and the
    // translator has to cope with that when it finds damage.
    RdcwTranslator translator(fs,
                              NotifierCallbacks{[&](const ChangeEvent& e) {
                                                    ++events;
                                                    EXPECT_TRUE(e.path.starts_with(kRoot + "\\")) << e.path;
                                                    EXPECT_TRUE(below_root(e.path)) << e.path;
                                                },
                                                {},
                                                {}},
                              {});
    translator.start(kRoot);
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = sound;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // The new value may equal the old one or fall in a name that stays valid, so a round need
        // not end in damage, and the loop does not expect it to.
        for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<unsigned char>(rng());
        // About one round in three is cut, to anything from no bytes at all to one less than the
        // full 88.
        if (rng() % 3 == 0) b.resize(rng() % b.size());
        translator.feed(b.data(), b.size(), now);
        // Steps of 0 to 1499 ms, so that some ticks come before a waiting write is due and others
        // after.
        now += std::chrono::milliseconds(rng() % 1500);
        translator.tick(now);
    }
    // The path checks run inside the callback; without a single event they would pass without
    // having tested anything.
    EXPECT_GT(events, 0);
    // The last record ("z", 14 bytes) needs none of its 2 bytes of padding.
    for (std::size_t cut = 1; cut < sound.size() - 2; ++cut) {
        const RdcwParse p = parse_rdcw_records(sound.data(), cut);
        EXPECT_TRUE(p.damaged) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace test
}  // namespace salvadex
