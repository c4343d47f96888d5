// The full pass: reconcile deletions, make every folder, then copy every file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The source folder and the target folder whose files are being copied, held open while their
// files are copied so that each file costs a name lookup instead of a whole path walk. A folder
// that cannot be opened is worked through by full paths, which then report the failure.
class FolderPair {
public:
    FolderPair() = default;
    FolderPair(const FolderPair&) = delete;
    FolderPair& operator=(const FolderPair&) = delete;
    ~FolderPair() { close_both(); }

    // Moves to the folder with relative path rel (empty: the roots). made_empty: the pass made
    // the target folder itself, so nothing was in it.
    void open(const std::string& source, const std::string& backup_folder, const std::string& rel, bool made_empty) {
        close_both();
        src_path_ = rel.empty() ? source : join_path(source, rel);
        dst_path_ = rel.empty() ? backup_folder : join_path(backup_folder, rel);
        made_empty_ = made_empty;
        src_fd_ = ::open(src_path_.c_str(), kFolderFlags);
        dst_fd_ = ::open(dst_path_.c_str(), kFolderFlags);
        if (dst_fd_ < 0) {
            made_empty_ = false;
            make_dirs(dst_path_);  // gone since the first loop, or never made: make it or fail
            dst_fd_ = ::open(dst_path_.c_str(), kFolderFlags);
        }
    }

    CopyOutcome copy(const std::string& name, FileGuard& guard, CopyCache& cache, const struct stat* looked,
                     int look_err) {
        src_file_ = join_path(src_path_, name);
        dst_file_ = join_path(dst_path_, name);
        const CopyEnd src{src_fd_ >= 0 ? src_fd_ : AT_FDCWD, src_fd_ >= 0 ? name.c_str() : src_file_.c_str(), src_file_};
        const CopyEnd dst{dst_fd_ >= 0 ? dst_fd_ : AT_FDCWD, dst_fd_ >= 0 ? name.c_str() : dst_file_.c_str(), dst_file_};
        return copy_keeping_times_at(src, dst, guard, true, made_empty_ && dst_fd_ >= 0, &cache, looked, look_err);
    }

    const std::string& src_file() const { return src_file_; }

private:
    void close_both() {
        if (src_fd_ >= 0) ::close(src_fd_);
        if (dst_fd_ >= 0) ::close(dst_fd_);
        src_fd_ = dst_fd_ = -1;
    }

    int src_fd_ = -1, dst_fd_ = -1;
    bool made_empty_ = false;
    std::string src_path_, dst_path_, src_file_, dst_file_;
};

bool is_copied_file(const SourceScan::Item& item) {
    return item.type != EntryType::folder && item.type != EntryType::special &&
           !(item.flags & SourceScan::kUnlisted);
}

// Looks at the source files, in the copy loop's order, on a second thread a little ahead of
// the loop: each unchanged file costs one look at the source and one at its copy, and this way
// the two overlap. The thread only reads; the loop still makes every decision, every copy and
// every progress post in order, and checks the stop flag before each entry.
class SourceLookahead {
public:
    SourceLookahead(const SourceScan& scan, const std::string& source) : scan_(scan), source_(source) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {  // no thread to be had: the loop looks itself
        }
    }
    ~SourceLookahead() {
        if (!thread_.joinable()) return;
        quit_.store(true);
        consumed_.fetch_add(kRing);  // wakes the thread should it wait for room
        consumed_.notify_all();
        thread_.join();
    }
    SourceLookahead(const SourceLookahead&) = delete;
    SourceLookahead& operator=(const SourceLookahead&) = delete;

    // The look at file item i, asked in walk order; false when the loop must look itself.
    bool next(uint32_t i, struct stat& st, int& err) {
        if (!thread_.joinable()) return false;
        const uint32_t c = consumed_.load(std::memory_order_relaxed);
        uint32_t p;
        while ((p = produced_.load(std::memory_order_acquire)) == c) produced_.wait(p);
        const Look& look = ring_[c % kRing];
        const bool mine = look.item == i;
        if (mine) {
            st = look.st;
            err = look.err;
        }
        consumed_.store(c + 1, std::memory_order_release);
        consumed_.notify_one();
        return mine;
    }

private:
    struct Look {
        uint32_t item;
        int err;
        struct stat st;
    };
    static constexpr uint32_t kRing = 512;

    void run() {
        int dir = -1;
        uint32_t dir_of = SourceScan::kRoot - 1;
        std::string folder, name;
        uint32_t p = 0;
        const uint32_t n = uint32_t(scan_.items.size());
        // Waits until the slot for look p is free; false once the loop is gone.
        const auto room = [&] {
            uint32_t c;
            while (p - (c = consumed_.load(std::memory_order_acquire)) >= kRing && !quit_.load()) consumed_.wait(c);
            return !quit_.load();
        };
        for (uint32_t i = 0; i < n; ++i) {
            const SourceScan::Item& item = scan_.items[i];
            if (!is_copied_file(item)) continue;
            if (!room()) break;
            if (item.parent != dir_of) {
                if (dir >= 0) ::close(dir);
                dir_of = item.parent;
                folder = dir_of == SourceScan::kRoot ? source_ : join_path(source_, scan_.rel(dir_of));
                dir = ::open(folder.c_str(), kFolderFlags);
            }
            Look& look = ring_[p % kRing];
            look.item = i;
            name.assign(scan_.name(i));
            const int rc = dir >= 0 ? ::fstatat(dir, name.c_str(), &look.st, AT_SYMLINK_NOFOLLOW)
                                    : ::fstatat(AT_FDCWD, join_path(folder, name).c_str(), &look.st, AT_SYMLINK_NOFOLLOW);
            look.err = rc == 0 ? 0 : errno;
            produced_.store(++p, std::memory_order_release);
            produced_.notify_one();
        }
        if (dir >= 0) ::close(dir);
        // Nothing more comes: a loop that still asks looks for itself.
        if (room()) {
            ring_[p % kRing].item = SourceScan::kRoot;
            produced_.store(p + 1, std::memory_order_release);
            produced_.notify_one();
        }
    }

    const SourceScan& scan_;
    const std::string& source_;
    std::vector<Look> ring_ = std::vector<Look>(kRing);
    std::atomic<uint32_t> produced_{0}, consumed_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;  // last: started once everything above is ready
};

}  // namespace

long BackupEngine::full_backup(const std::string& source, const std::string& backup_folder) {
    // One walk of the source serves both the reconciliation and the item list; only the
    // backup folder changes in between, so a second walk would see the same source.
    SourceScan scan;
    scan_source(source, scan);
    for (const std::string& rel : scan.unlisted_rel)
        log("Cartella non leggibile ignorata: " + join_path(source, rel));

    const auto [gone_files, gone_folders] = find_deletions(scan, backup_folder);
    const long removed = remove_deleted_items(gone_files, gone_folders);

    using Item = SourceScan::Item;
    const auto skipped = [](const Item& item) {
        return item.type == EntryType::special || (item.flags & SourceScan::kUnlisted);
    };
    const uint32_t n = uint32_t(scan.items.size());
    long total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Item& item = scan.items[i];
        if (item.flags & SourceScan::kUnlisted) continue;
        if (item.type == EntryType::special) log("Elemento speciale ignorato: " + join_path(source, scan.rel(i)));
        else ++total;
    }

    long done = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Item& item = scan.items[i];
        if (skipped(item)) continue;
        if (!running()) break;
        if (item.type != EntryType::folder) continue;
        // A folder the backup already has needs no call; a new one is made with one.
        if (!(item.flags & SourceScan::kInBackup)) {
            const std::string path = join_path(backup_folder, scan.rel(i));
            if (::mkdir(path.c_str(), 0777) == 0) item.flags |= SourceScan::kMadeEmpty;
            else make_dirs(path);
        }
        ++done;
        progress(double(done) / double(total) * 100, "Cartella: " + std::string(scan.name(i)));
    }

    // Files of one folder come together: their folders are opened once for all of them.
    CopyCache cache;
    FolderPair folders;
    SourceLookahead ahead(scan, source);
    struct stat looked;
    int look_err = 0;
    uint32_t open_parent = SourceScan::kRoot - 1;  // none yet
    std::string name;
    for (uint32_t i = 0; i < n; ++i) {
        const Item& item = scan.items[i];
        if (skipped(item)) continue;
        if (!running()) return done + removed;
        if (item.type == EntryType::folder) continue;
        if (item.parent != open_parent) {
            open_parent = item.parent;
            const bool made_empty = open_parent == SourceScan::kRoot
                                        ? scan.backup_root_empty
                                        : (scan.items[open_parent].flags & SourceScan::kMadeEmpty) != 0;
            folders.open(source, backup_folder, scan.rel(open_parent), made_empty);
        }
        name.assign(scan.name(i));
        const bool have_look = ahead.next(i, looked, look_err);
        if (folders.copy(name, ctx_.guard, cache, have_look ? &looked : nullptr, have_look ? look_err : 0) ==
            CopyOutcome::special_skipped) {
            log("Elemento speciale ignorato: " + folders.src_file());  // turned into one since the walk
            continue;
        }
        ++done;
        progress(double(done) / double(total) * 100, "File: " + name);
    }
    return done + removed;
}

}  // namespace salvadex
