// Iterative pre-order walk. An explicit stack keeps very deep trees off the call stack, and
// sub-folders are opened relative to their parent's handle, so paths longer than MAX_PATH and
// the cost of long path lookups do not matter. The listing carries each entry's attributes,
// which spares a look per entry.
#include "engine/tree_walk_windows.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/backup_tree_windows.h"
#include "engine/folder_identity_windows.h"
#include "engine/folder_listing_windows.h"

namespace salvadex {

namespace {

// An open folder kept only while some of its sub-folders still wait to be opened.
struct HeldFolder {
    UniqueHandle handle;
    int& live;  // handles this walk holds open
    HeldFolder(UniqueHandle h, int& l) : handle(std::move(h)), live(l) { ++live; }
    ~HeldFolder() { --live; }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
};

struct Pending {
    std::string path;
    std::shared_ptr<HeldFolder> parent;  // null: opened from the start folder by its relative path
    size_t name_at = 0;                  // where the last component starts in path
};

size_t names_start(const std::string& path) {
    return path.empty() || path.back() == '\\' || path.back() == '/' ? path.size() : path.size() + 1;
}

std::string join(const std::string& folder, const std::string& name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (names_start(folder) != folder.size()) out.push_back('\\');
    out.append(name);
    return out;
}

// Lists the open folder h into folder; ERROR_SUCCESS or the Win32 error of the failure.
DWORD list_into(HANDLE h, WalkedFolder& folder, std::vector<ListedEntry>& listed) {
    listed.clear();
    if (!list_folder_handle(h, listed)) return ::GetLastError();
    for (ListedEntry& e : listed) {
        // A reparse point, whatever it leads to, is never entered.
        if (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            folder.files.push_back({std::move(e.name), EntryType::symlink});
        else if (e.attributes & FILE_ATTRIBUTE_DIRECTORY)
            folder.dirs.push_back(std::move(e.name));
        else
            folder.files.push_back({std::move(e.name), EntryType::regular});
    }
    return ERROR_SUCCESS;
}

}  // namespace

WalkResult walk_tree(const std::string& path, const std::function<void(const WalkedFolder&)>& visit) {
    const UniqueHandle top = open_named_folder(path);
    if (!top) {
        WalkResult result;
        result.root_listed = false;
        result.root_error = int(::GetLastError());
        return result;
    }
    return walk_tree_at(top.get(), path, visit);
}

WalkResult walk_tree_at(HANDLE top, const std::string& top_path,
                        const std::function<void(const WalkedFolder&)>& visit) {
    return walk_tree_at(top, top_path, visit, 256);
}

WalkResult walk_tree_at(HANDLE top, const std::string& top_path,
                        const std::function<void(const WalkedFolder&)>& visit, int max_held) {
    int held = 0;  // declared before the stack, whose entries count on it
    WalkResult result;
    std::vector<Pending> stack;
    stack.push_back({top_path, nullptr, 0});
    std::vector<ListedEntry> listed;
    bool root = true;
    const size_t rel_at = names_start(top_path);

    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();

        UniqueHandle opened;
        HANDLE h = top;
        if (!root) {
            if (p.parent)
                opened =
                    open_folder_beneath(p.parent->handle.get(), std::string_view(p.path).substr(p.name_at));
            else
                opened = open_folder_beneath(top, std::string_view(p.path).substr(rel_at));
            h = opened.get();
        }
        p.parent.reset();

        WalkedFolder folder;
        folder.path = std::move(p.path);
        const DWORD err = h ? list_into(h, folder, listed) : ::GetLastError();
        if (err != ERROR_SUCCESS) {
            if (root) {
                result.root_listed = false;
                result.root_error = int(err);
            } else {
                result.unlisted.push_back(std::move(folder.path));
            }
            root = false;
            continue;
        }

        // Kept open for opening the sub-folders relative to it; the start folder is the caller's.
        std::shared_ptr<HeldFolder> keep;
        if (!root && !folder.dirs.empty() && held < max_held)
            keep = std::make_shared<HeldFolder>(std::move(opened), held);
        opened.reset();
        root = false;

        visit(folder);

        const size_t name_at = names_start(folder.path);
        for (auto d = folder.dirs.rbegin(); d != folder.dirs.rend(); ++d)
            stack.push_back({join(folder.path, *d), keep, name_at});
    }
    return result;
}

}  // namespace salvadex
