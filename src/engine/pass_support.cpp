#include "engine/pass_support.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/copy_file.h"

namespace salvadex {

std::string relative_to(const std::string& root, const std::string& path) {
    if (path.size() <= root.size()) return {};
    const size_t at = root.empty() || root.back() == '/' ? root.size() : root.size() + 1;
    return path.substr(at);
}

namespace {

std::string join_rel(const std::string& rel, const std::string& name) {
    return rel.empty() ? name : rel + '/' + name;
}

// True when rel or one of its parent folders is in the set.
bool at_or_below(const std::unordered_set<std::string_view>& set, std::string_view rel) {
    if (set.empty()) return false;
    for (;;) {
        if (set.count(rel)) return true;
        const size_t slash = rel.rfind('/');
        if (slash == std::string_view::npos) return false;
        rel = rel.substr(0, slash);
    }
}

}  // namespace

void scan_source(const std::string& source, SourceScan& scan) {
    const WalkResult walked = walk_tree(source, [&](const WalkedFolder& f) {
        const std::string rel = relative_to(source, f.path);
        if (!rel.empty()) scan.items.push_back({rel, EntryType::folder});
        for (const WalkEntry& e : f.files) scan.items.push_back({join_rel(rel, e.name), e.type});
    });
    if (!walked.root_listed) throw os_error(walked.root_error, source);

    for (const std::string& u : walked.unlisted) scan.unlisted_rel.push_back(relative_to(source, u));
    scan.folders.reserve(scan.unlisted_rel.size() + scan.items.size() / 8);
    scan.files.reserve(scan.items.size());
    for (const auto& item : scan.items)
        (item.type == EntryType::folder ? scan.folders : scan.files).insert(item.rel);
    for (const std::string& u : scan.unlisted_rel) {
        scan.folders.insert(u);  // still listed by its parent
        scan.unlisted.insert(u);
    }
}

std::pair<std::vector<std::string>, std::vector<std::string>> find_deletions(
    const SourceScan& scan, const std::string& backup_folder) {
    std::vector<std::string> files, folders;
    if (!lexists(backup_folder)) return {};
    std::string rel_entry;
    walk_tree(backup_folder, [&](const WalkedFolder& f) {
        const std::string rel = relative_to(backup_folder, f.path);
        if (!rel.empty() && at_or_below(scan.unlisted, rel)) return;  // source side unseen
        for (const std::string& d : f.dirs) {
            rel_entry = join_rel(rel, d);
            if (!scan.folders.count(rel_entry)) folders.push_back(join_path(f.path, d));
        }
        for (const WalkEntry& e : f.files) {
            rel_entry = join_rel(rel, e.name);
            if (!scan.files.count(rel_entry) && !scan.unlisted.count(rel_entry))
                files.push_back(join_path(f.path, e.name));
        }
    });
    return {std::move(files), std::move(folders)};
}

bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<WalkEntry> list_folder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) throw os_error(errno, path);
    std::vector<WalkEntry> out;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) break;
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        EntryType t = EntryType::special;
        unsigned char dt = e->d_type;
        if (dt == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            dt = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        if (dt == DT_DIR) t = EntryType::folder;
        else if (dt == DT_REG) t = EntryType::regular;
        else if (dt == DT_LNK) t = EntryType::symlink;
        out.push_back({n, t});
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) throw os_error(err, path);
    return out;
}

void remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw os_error(errno, path);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) throw os_error(errno, path);
        return;
    }
    // Post-order without recursion: a folder is removed once everything in it is gone.
    struct Frame {
        std::string path;
        bool emptied = false;
    };
    std::vector<Frame> stack{{path}};
    while (!stack.empty()) {
        if (stack.back().emptied) {
            if (::rmdir(stack.back().path.c_str()) != 0) throw os_error(errno, stack.back().path);
            stack.pop_back();
            continue;
        }
        stack.back().emptied = true;
        const std::string here = stack.back().path;
        for (const WalkEntry& e : list_folder(here)) {
            const std::string full = join_path(here, e.name);
            if (e.type == EntryType::folder) stack.push_back({full});
            else if (::unlink(full.c_str()) != 0 && errno != ENOENT) throw os_error(errno, full);
        }
    }
}

}  // namespace salvadex
