// The scan on Windows: each folder listed once through its handle. The listing carries every
// entry's size, times and attributes, so no entry is opened to be looked at; sub-folders are
// opened relative to their parent's handle, never through a reparse point.
#include "engine/change_scan.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "engine/backup_records.h"
#include "engine/backup_tree_windows.h"
#include "engine/copy_file_windows.h"
#include "engine/folder_identity_windows.h"
#include "engine/folder_listing_windows.h"

namespace salvadex {

namespace {

// Folders on the path from the start folder down to the one being listed; beyond this depth the
// older ones give back their handles and are opened again from the start folder if needed.
constexpr size_t kHeldDepth = 256;

struct Frame {
    uint32_t folder;
    uint32_t cursor;      // next entry of the folder to look at for a sub-folder
    UniqueHandle handle;  // empty for the start folder, which is the caller's
    uint64_t hash;        // path_hash of the folder
};

class Scanner {
public:
    Scanner(ScannedTree& tree, const ScanOptions& options) : tree_(tree), options_(options) {}

    void run(HANDLE top) {
        FILE_BASIC_INFO basic;
        if (::GetFileInformationByHandleEx(top, FileBasicInfo, &basic, sizeof basic)) {
            tree_.root_mode = uint16_t(basic.FileAttributes & kKeptAttributes);
            tree_.root_mtime_ns = filetime_ns(basic.LastWriteTime.QuadPart);
        }
        tree_.folders.push_back({ScannedTree::kNone, 0, 0});
        if (const DWORD err = list(0, top, kRootPathHash); err != ERROR_SUCCESS) {
            tree_.root_errno = int(err);
            return;
        }
        tree_.root_listed = true;
        std::vector<Frame> path;
        path.push_back({0, 0, UniqueHandle(), kRootPathHash});
        while (!path.empty()) {
            Frame& f = path.back();
            const uint32_t child = tree_.next_subfolder(f.folder, f.cursor);
            if (child == ScannedTree::kNone) {
                path.pop_back();
                continue;
            }
            if (f.folder != 0 && !f.handle)  // given back earlier
                f.handle = open_folder_beneath(top, tree_.folder_rel(f.folder));
            const HANDLE parent = f.folder == 0 ? top : f.handle.get();
            UniqueHandle sub = parent ? open_folder_beneath(parent, tree_.name(child)) : UniqueHandle();
            const uint32_t rec = uint32_t(tree_.folders.size());
            tree_.folders.push_back({child, uint32_t(tree_.nodes.size()), 0});
            const uint64_t hash = path_hash(f.hash, tree_.name(child));
            if (!sub || list(rec, sub.get(), hash) != ERROR_SUCCESS) {
                tree_.folders.pop_back();
                tree_.nodes[child].flags |= ScannedTree::kUnlisted;
                continue;
            }
            tree_.nodes[child].sub = rec;
            if (path.size() >= kHeldDepth) path[path.size() - kHeldDepth].handle.reset();
            path.push_back({rec, 0, std::move(sub), hash});
        }
    }

private:
    // Lists the open folder into folder record rec; ERROR_SUCCESS or the Win32 error.
    DWORD list(uint32_t rec, HANDLE h, uint64_t hash) {
        const uint32_t first = uint32_t(tree_.nodes.size());
        tree_.folders[rec].first = first;
        listed_.clear();
        if (!list_folder_handle(h, listed_)) return ::GetLastError();
        for (const ListedEntry& e : listed_) add(e, hash);
        tree_.folders[rec].count = uint32_t(tree_.nodes.size()) - first;
        return ERROR_SUCCESS;
    }

    void add(const ListedEntry& e, uint64_t folder_hash) {
        ScannedTree::Node n{};
        tree_.add_name(n, e.name);
        n.sub = ScannedTree::kNone;
        // A reparse point (symbolic link, junction, mount point or other) is never entered.
        if (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) n.type = EntryType::symlink;
        else if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) n.type = EntryType::folder;
        else n.type = EntryType::regular;
        n.mode = uint16_t(e.attributes & kKeptAttributes);
        n.mtime_ns = e.mtime_ns;
        n.size = n.type == EntryType::folder ? 0 : e.size;
        if (options_.birth && (!options_.after_ns || e.birth_ns > *options_.after_ns))
            n.flags |= ScannedTree::kBornAfter;
        if (n.type == EntryType::regular && (options_.seen || options_.unseen)) {
            // The listing tells the change time; a status on this platform stamps nothing else.
            ItemStatus st;
            st.ctime_ns = e.change_ns;
            look_up_seen(options_, n, path_hash(folder_hash, e.name), change_stamp(st));
        }
        tree_.nodes.push_back(n);
    }

    ScannedTree& tree_;
    const ScanOptions& options_;
    std::vector<ListedEntry> listed_;
};

}  // namespace

ScannedTree scan_tree_at(FolderRef top_folder, const std::string& top, const ScanOptions& options) {
    ScannedTree tree;
    tree.top = top;
    tree.exists = true;
    Scanner(tree, options).run(top_folder);
    return tree;
}

ScannedTree scan_tree(const std::string& top, const ScanOptions& options) {
    const UniqueHandle h = open_named_folder(top);
    if (!h) {
        ScannedTree tree;
        tree.top = top;
        tree.root_errno = int(::GetLastError());
        return tree;
    }
    return scan_tree_at(h.get(), top, options);
}

}  // namespace salvadex
