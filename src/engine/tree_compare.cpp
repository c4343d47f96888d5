/*
 * Compares two scanned trees without recursion: a stack holds the folders still to be judged, each
 * marked as present on both sides or on one. Folders on both sides are merged by name, and each
 * pair or lone entry is sorted into the lists of the result, pushing its own listing for a later
 * turn. Lone entries, apart from special source items, also ask for the full pass. The file lists
 * are sorted at the end because the stack visits folders out of walk order.
 */
#include "engine/tree_compare.h"

#include <algorithm>

#include "engine/copy_file.h"

namespace salvadex {

namespace {

using Node = ScannedTree::Node;
constexpr uint32_t kNone = ScannedTree::kNone;

enum class Side { both, source_only, backup_only };

// A folder waiting for its turn, by its index in each tree's folders; the side that lacks it holds
// kNone, which must not be used as an index.
struct Pending {
    uint32_t source_folder;
    uint32_t backup_folder;
    Side side;
};

class Comparison {
public:
    Comparison(const ScannedTree& s, const ScannedTree& b, std::optional<int64_t> last, const DestinationAbilities& can)
        : src_(s), bak_(b), last_(last), can_(can) {}

    TreeDifferences run() {
        // A backup that is absent or whose root could not be listed counts as empty: everything in
        // the source is then without a copy, and no backup item is reported. The source needs its
        // root record, folder 0, in either case.
        if (bak_.exists && bak_.root_listed) {
            if (!same_folder_look(src_.root_mode, src_.root_mtime_ns, bak_.root_mode, bak_.root_mtime_ns))
                out_.folders_to_match.emplace_back();
            stack_.push_back({0, 0, Side::both});
        } else {
            stack_.push_back({0, kNone, Side::source_only});
        }
        while (!stack_.empty()) {
            // Taken by value before the pop, since the handlers below push onto the same stack.
            const Pending p = stack_.back();
            stack_.pop_back();
            if (p.side == Side::both) merge(p.source_folder, p.backup_folder);
            else if (p.side == Side::source_only) for_each(src_, p.source_folder, [&](uint32_t i) { only_in_source(i); });
            else for_each(bak_, p.backup_folder, [&](uint32_t i) { only_in_backup(i); });
        }
        // Node indices follow the walk order.
        std::sort(out_.changed.begin(), out_.changed.end());
        std::sort(out_.targets.begin(), out_.targets.end());
        std::sort(out_.origins.begin(), out_.origins.end());
        // The result is moved out, so a Comparison serves for one run only.
        return std::move(out_);
    }

private:
    template <class F>
    static void for_each(const ScannedTree& t, uint32_t folder, F f) {
        const ScannedTree::Folder& rec = t.folders[folder];
        for (uint32_t i = rec.first; i < rec.first + rec.count; ++i) f(i);
    }

    // Strictly later: with a last backup at 100, a file modified at 100 is left to copy_differs,
    // one at 101 is changed at once.
    bool later(int64_t t) const { return !last_ || t > *last_; }

    bool same_folder_look(uint16_t s_mode, int64_t s_mtime, uint16_t b_mode, int64_t b_mtime) const {
        return (!can_.keeps_mode || s_mode == b_mode) && can_.same_time(s_mtime, b_mtime);
    }

    void only_in_source(uint32_t i) {
        const Node& n = src_.nodes[i];
        if (n.type == EntryType::special) return;  // never copied
        out_.needs_full_pass = true;
        if (n.type == EntryType::folder) {
            out_.folders_only_in_source.push_back(src_.node_rel(i));
            // A folder without a listing is still recorded by name, but there is nothing below it
            // to visit.
            if (n.sub != kNone) stack_.push_back({n.sub, kNone, Side::source_only});
            return;
        }
        out_.targets.push_back(i);
    }

    void only_in_backup(uint32_t i) {
        const Node& n = bak_.nodes[i];
        out_.needs_full_pass = true;
        if (n.type == EntryType::folder) {
            out_.folders_only_in_backup.push_back(bak_.node_rel(i));
            if (n.sub != kNone) stack_.push_back({kNone, n.sub, Side::backup_only});
            return;
        }
        out_.origins.push_back(i);
    }

    // Permission bits count for regular files only, and a copy that could not be looked at counts
    // as different.
    bool copy_differs(const Node& s, const Node& b) const {
        if (b.flags & ScannedTree::kStatFailed) return true;
        if (s.type != b.type || s.size != b.size || !can_.same_time(s.mtime_ns, b.mtime_ns)) return true;
        return can_.keeps_mode && s.type == EntryType::regular && s.mode != b.mode;
    }

    // Judges two entries of the same name. The order of the tests matters: special items and
    // unlisted source folders leave before anything can be reported about their copies.
    void both(uint32_t si, uint32_t bi) {
        const Node& s = src_.nodes[si];
        const Node& b = bak_.nodes[bi];
        if (s.type == EntryType::special) return;
        if (s.type == EntryType::folder) {
            // Below a folder the source cannot list, nothing of the copy may be judged.
            if (s.flags & ScannedTree::kUnlisted) {
                out_.unlisted.push_back(si);
                return;
            }
            if (s.flags & ScannedTree::kBornAfter) out_.needs_full_pass = true;
            if (b.type != EntryType::folder) {
                // A file stands where the source has a folder: the file may be the old end of a
                // rename, and the folder with all below it is without a copy.
                out_.origins.push_back(bi);
                only_in_source(si);
                return;
            }
            // A folder that calls for the full pass here is not listed for matching as well.
            if ((b.flags & ScannedTree::kUnlisted) || s.sub == kNone || b.sub == kNone) out_.needs_full_pass = true;
            else if (!same_folder_look(s.mode, s.mtime_ns, b.mode, b.mtime_ns))
                out_.folders_to_match.push_back(src_.node_rel(si));
            if (s.sub != kNone && b.sub != kNone) stack_.push_back({s.sub, b.sub, Side::both});
            return;
        }
        // A file that could not be looked at is tried by the copy, which tells whether it
        // vanished or cannot be read.
        if (s.flags & ScannedTree::kStatFailed) {
            out_.changed.push_back(si);
            return;
        }
        if (b.type == EntryType::folder) {
            // The reverse case: the source file has no copy at its place, and the backup folder's
            // files become possible origins.
            out_.targets.push_back(si);
            only_in_backup(bi);
            return;
        }
        if (later(s.mtime_ns)) {
            out_.changed.push_back(si);
            // A file made after the last backup needs the full pass even though something of its
            // name is in the backup.
            if (s.flags & ScannedTree::kBornAfter) out_.needs_full_pass = true;
        } else if (copy_differs(s, b) || (s.flags & ScannedTree::kSeenChanged)) {
            out_.changed.push_back(si);
        }
    }

    // Walks both folders in step by name. Source a, c against backup b, c gives a only in the
    // source, b only in the backup, then c on both sides. The buffers s_ and b_ can be shared
    // because subfolders are pushed for later, so no merge runs inside another.
    void merge(uint32_t sf, uint32_t bf) {
        const auto sorted = [](const ScannedTree& t, uint32_t folder, std::vector<uint32_t>& out) {
            out.clear();
            for_each(t, folder, [&](uint32_t i) { out.push_back(i); });
            // Must order names as the compare below does, or equal names would pass each other and
            // be reported as missing on both sides.
            std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) { return t.name(a) < t.name(b); });
        };
        sorted(src_, sf, s_);
        sorted(bak_, bf, b_);
        size_t i = 0, j = 0;
        while (i < s_.size() || j < b_.size()) {
            if (j == b_.size()) {
                only_in_source(s_[i++]);
            } else if (i == s_.size()) {
                only_in_backup(b_[j++]);
            } else {
                const int c = src_.name(s_[i]).compare(bak_.name(b_[j]));
                if (c < 0) only_in_source(s_[i++]);
                else if (c > 0) only_in_backup(b_[j++]);
                else both(s_[i++], b_[j++]);
            }
        }
    }

    // Both trees and the abilities are held by reference and must outlive the comparison.
    const ScannedTree& src_;
    const ScannedTree& bak_;
    const std::optional<int64_t> last_;
    const DestinationAbilities& can_;
    TreeDifferences out_;
    std::vector<Pending> stack_;
    std::vector<uint32_t> s_, b_;  // one folder's entries in name order, reused
};

}  // namespace

TreeDifferences compare_trees(const ScannedTree& source, const ScannedTree& backup, std::optional<int64_t> last_ns,
                              const DestinationAbilities& can) {
    return Comparison(source, backup, last_ns, can).run();
}

}  // namespace salvadex
