// The passes' shared pieces that ask nothing of the system (pass_support_posix.cpp and
// pass_support_windows.cpp hold the rest).
#include "engine/pass_support.h"

#include <cctype>

#include <algorithm>
#include <random>

#include "engine/backup_tree.h"
#include "engine/os_types.h"

namespace salvadex {

namespace {

// Where the relative part of a path that the walk built below root starts.
size_t rel_offset(const std::string& root) {
    // A root that already ends in a separator counts for its own length; otherwise one more byte
    // is skipped for the separator put between. "/" gives 1 and "/home" gives 6, so "/home/a"
    // leaves "a".
    return root.empty() || root.back() == '/' || root.back() == kPathSeparator ? root.size() : root.size() + 1;
}

// A relative path with '/' between its names, as the scans keep it.
std::string with_slashes(std::string rel) {
    if constexpr (kPathSeparator != '/') std::replace(rel.begin(), rel.end(), kPathSeparator, '/');
    return rel;
}

}  // namespace

std::string relative_to(const std::string& root, const std::string& path) {
    // The root itself has no relative part. Without this check substr would start at root.size() +
    // 1, past the end of the text, and throw.
    if (path.size() <= root.size()) return {};
    return path.substr(rel_offset(root));
}

// Climbs the parent links from item i up to the root, then writes the names in reverse. The fixed
// array spares an allocation for paths of up to 64 names.
std::string SourceScan::rel(uint32_t i) const {
    if (i == kRoot) return {};
    uint32_t chain[64];
    std::vector<uint32_t> deep;  // for trees deeper than the chain
    size_t n = 0, bytes = 0;
    for (uint32_t at = i; at != kRoot; at = items[at].parent) {
        if (n < 64) chain[n] = at;
        else deep.push_back(at);
        ++n;
        // One separator is counted per name, one more than the path needs, so the appends below
        // stay within the reserved room.
        bytes += items[at].name_len + 1;
    }
    std::string out;
    out.reserve(bytes);
    for (size_t k = n; k-- > 0;) {
        // Level 64 and beyond sit in deep, shifted by 64: k = 64 reads deep[0].
        const uint32_t at = k < 64 ? chain[k] : deep[k - 64];
        if (!out.empty()) out.push_back('/');
        out.append(name(at));
    }
    return out;
}

void SourceScan::add(uint32_t parent, std::string_view n, EntryType type, uint8_t flags) {
    // The arena's size before the append is the new name's offset, so the item must be recorded
    // before its name is appended.
    items.push_back({parent, uint32_t(names_.size()), uint16_t(n.size()), type, flags});
    names_.append(n);
    // An emptied index is what tells find() to build it again. Lookups mixed with adds would
    // therefore sort the whole list each time.
    by_parent_.clear();
}

uint32_t SourceScan::find(uint32_t parent, std::string_view n) const {
    const auto less = [this](uint32_t a, uint32_t b) {
        return items[a].parent != items[b].parent ? items[a].parent < items[b].parent : name(a) < name(b);
    };
    // The sizes differ after any add(), since that clears the index. It is rebuilt as item numbers
    // sorted by parent, then by name.
    if (by_parent_.size() != items.size()) {
        by_parent_.resize(items.size());
        for (uint32_t i = 0; i < items.size(); ++i) by_parent_[i] = i;
        std::sort(by_parent_.begin(), by_parent_.end(), less);
    }
    // The searched value 0u is a dummy: the comparison uses the captured parent and n instead. It
    // must order items exactly as less does, or the binary search would miss entries.
    const auto it = std::lower_bound(by_parent_.begin(), by_parent_.end(), 0u, [&](uint32_t a, uint32_t) {
        return items[a].parent != parent ? items[a].parent < parent : name(a) < n;
    });
    // lower_bound gives the first entry not below the wanted one, which may belong to another name
    // or parent, so both are checked.
    if (it == by_parent_.end() || items[*it].parent != parent || name(*it) != n) return kRoot;
    return *it;
}

void scan_source(FolderRef source_fd, const std::string& source, SourceScan& scan) {
    // Pre-order: the folder last visited at depth d - 1 is the parent of one visited at depth d.
    std::vector<uint32_t> at_depth{SourceScan::kRoot};
    const size_t rel_at = rel_offset(source);
    const WalkResult walked = walk_tree_at(source_fd, source, [&](const WalkedFolder& f) {
        uint32_t self = SourceScan::kRoot;
        // Only the root folder fails this test. It gets no item, and its files take kRoot as their
        // parent.
        if (f.path.size() > rel_at) {
            const std::string_view rel = std::string_view(f.path).substr(rel_at);
            // For "a/b" one separator gives depth 2, so the parent is at_depth[1], the item of
            // "a". The resize below then drops deeper folders left from a finished branch.
            const size_t depth = size_t(std::count(rel.begin(), rel.end(), kPathSeparator)) + 1;
            const size_t slash = rel.rfind(kPathSeparator);
            self = uint32_t(scan.items.size());
            scan.add(at_depth[depth - 1], slash == std::string_view::npos ? rel : rel.substr(slash + 1),
                     EntryType::folder);
            at_depth.resize(depth + 1);
            at_depth[depth] = self;
        }
        for (const WalkEntry& e : f.files) scan.add(self, e.name, e.type);
    });
    if (!walked.root_listed) throw system_error_on(walked.root_error, source);

    // Each folder that could not be listed stands by name in its parent, which was listed.
    // All parents are found before any is added, so the lookup index is built once.
    std::vector<uint32_t> parents;
    // Each path is followed name by name through find(), stopping before the last name: "a/b/c"
    // looks up "a", then "b" in it, and "b" is the parent. A path without a slash keeps kRoot.
    for (const std::string& u : walked.unlisted) {
        std::string rel = with_slashes(relative_to(source, u));
        uint32_t parent = SourceScan::kRoot;
        size_t from = 0;
        for (size_t slash; (slash = rel.find('/', from)) != std::string::npos; from = slash + 1)
            parent = scan.find(parent, std::string_view(rel).substr(from, slash - from));
        parents.push_back(parent);
        scan.unlisted_rel.push_back(std::move(rel));
    }
    // parents and unlisted_rel are read in step, which requires unlisted_rel to have been empty
    // when the scan began.
    for (size_t k = 0; k < parents.size(); ++k) {
        const std::string& rel = scan.unlisted_rel[k];
        const size_t slash = rel.rfind('/');
        scan.add(parents[k], slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1),
                 EntryType::folder, SourceScan::kUnlisted);
    }
}

// Walks the backup folder and keeps, for each level, the source item its folder corresponds to, so
// each name is looked up in the right source folder. A folder enters the list before the folders
// inside it, so removal has to run from the end.
std::pair<std::vector<std::string>, std::vector<std::string>> find_deletions(SourceScan& scan,
                                                                            const BackupTree& tree) {
    std::vector<std::string> files, folders;
    const std::string& backup_folder = tree.path();
    // What a backup folder is on the source side: a source folder, none (everything in it is
    // gone from the source), or one that could not be listed (nothing in it may be judged).
    constexpr uint32_t kGone = SourceScan::kRoot - 1, kUnseen = SourceScan::kRoot - 2;
    std::vector<uint32_t> at_depth;  // pre-order: the parent is the last folder one level up
    const size_t rel_at = rel_offset(backup_folder);
    walk_tree_at(tree.folder(), backup_folder, [&](const WalkedFolder& f) {
        uint32_t self = SourceScan::kRoot;
        const std::string_view here = f.path.size() > rel_at ? std::string_view(f.path).substr(rel_at) : "";
        const auto rel_of = [&](const std::string& name) { return here.empty() ? name : with_slashes(std::string(here)) + '/' + name; };
        if (!here.empty()) {
            const std::string_view rel = here;
            const size_t depth = size_t(std::count(rel.begin(), rel.end(), kPathSeparator)) + 1;
            const uint32_t parent = at_depth[depth - 1];
            // Both marks pass down to everything below without a lookup. They are no item numbers
            // and must not be used to index items.
            if (parent == kGone || parent == kUnseen) {
                self = parent;
            } else {
                const size_t slash = rel.rfind(kPathSeparator);
                const uint32_t i = scan.find(parent, slash == std::string_view::npos ? rel : rel.substr(slash + 1));
                // kRoot means not found and is tested first, as it is no valid index. A source
                // file or link that now bears the folder's name also makes the folder gone.
                if (i == SourceScan::kRoot || scan.items[i].type != EntryType::folder) self = kGone;
                else if (scan.items[i].flags & SourceScan::kUnlisted) self = kUnseen;
                else self = i;
            }
            at_depth.resize(depth + 1);
            at_depth[depth] = self;
        } else {
            at_depth.assign(1, SourceScan::kRoot);
            scan.backup_root_empty = f.dirs.empty() && f.files.empty();
        }
        // Returns only after at_depth has taken the mark, so that the sub-folders inherit it.
        if (self == kUnseen) return;  // the source side could not be seen

        for (const std::string& d : f.dirs) {
            const uint32_t i = self == kGone ? SourceScan::kRoot : scan.find(self, d);
            if (i == SourceScan::kRoot || scan.items[i].type != EntryType::folder) folders.push_back(rel_of(d));
            else scan.items[i].flags |= SourceScan::kInBackup;
        }
        for (const WalkEntry& e : f.files) {
            const uint32_t i = self == kGone ? SourceScan::kRoot : scan.find(self, e.name);
            // Any non-folder of that name in the source keeps the backup's entry, even one of
            // another type. A source folder keeps it only when it could not be listed; otherwise
            // the entry has to go.
            const bool kept = i != SourceScan::kRoot && (scan.items[i].type != EntryType::folder ||
                                                         (scan.items[i].flags & SourceScan::kUnlisted));
            if (!kept) files.push_back(rel_of(e.name));
        }
    });
    return {std::move(files), std::move(folders)};
}

bool is_program_temporary_name(std::string_view n) {
    constexpr std::string_view head = ".salvadex-", tail = ".tmp";
    // At least one character must stand between head and tail, so accepted names have 15 to 64
    // bytes.
    if (n.size() <= head.size() + tail.size() || n.size() > 64 || n.substr(0, head.size()) != head ||
        n.substr(n.size() - tail.size()) != tail)
        return false;
    // The cast matters for bytes above 127: isalnum is undefined for negative values.
    for (size_t i = head.size(); i < n.size() - tail.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(n[i])) && n[i] != '-') return false;
    return true;
}

std::string new_program_temporary_name() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread has its own generator, so no lock is needed. Nothing here checks that the name
    // is free; whoever creates the file must deal with one that exists.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t r = rng();
    std::string out = ".salvadex-";
    // Takes six base-62 digits, lowest first: r = 125 gives 1, then 2, then zeros, hence "BCAAAA".
    for (int i = 0; i < 6; ++i, r /= 62) out.push_back(kChars[r % 62]);
    return out + ".tmp";
}

}  // namespace salvadex
