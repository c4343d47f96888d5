#include "mirror/inotify_translator.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace salvadex {

namespace {

constexpr int kNoSlot = InotifyWatchTable::kNoSlot;
constexpr int kNoWatch = InotifyWatchTable::kNoWatch;

constexpr char kOverflowLine[] =
    "Troppe modifiche insieme: la coda degli eventi è traboccata, la cartella viene riletta";
constexpr char kUnknownWatchLine[] = "Evento di una cartella non osservata: la cartella viene riletta";
constexpr char kRootLostLine[] =
    "La cartella osservata è stata spostata o eliminata: l'osservazione delle modifiche si ferma";

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder).push_back('/');
    out.append(name);
    return out;
}

}  // namespace

std::vector<InotifyRecord> parse_inotify_records(const char* data, std::size_t size) {
    std::vector<InotifyRecord> out;
    std::size_t at = 0;
    while (size - at >= sizeof(inotify_event)) {
        inotify_event ev;
        std::memcpy(&ev, data + at, sizeof ev);
        at += sizeof ev;
        if (size - at < ev.len) break;
        InotifyRecord r{ev.wd, ev.mask, ev.cookie, {}};
        // The name is padded with NULs up to ev.len.
        if (ev.len) r.name.assign(data + at, strnlen(data + at, ev.len));
        at += ev.len;
        out.push_back(std::move(r));
    }
    return out;
}

std::uint32_t inotify_watch_mask() {
    return IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_MODIFY |
           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
}

std::uint32_t inotify_root_mask() { return inotify_watch_mask() & ~IN_DONT_FOLLOW; }

std::size_t InotifyTranslator::WriteKeyHash::operator()(const WriteKey& k) const {
    return std::hash<std::string>{}(k.name) * 31 + static_cast<std::size_t>(k.wd);
}

InotifyTranslator::InotifyTranslator(InotifySystem& system, NotifierCallbacks callbacks,
                                     std::vector<FolderId> skip, const std::atomic<bool>* stop)
    : system_(system), callbacks_(std::move(callbacks)), skip_(std::move(skip)), stop_(stop) {}

bool InotifyTranslator::watch_root(const std::string& root) {
    root_path_ = root;
    const int wd = system_.add_watch(root, inotify_root_mask());
    if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC) {
            watch_tree(kNoSlot, root, root, false);  // counts the folders left unwatched
            log_limit();
        }
        errno = err;
        return false;
    }
    table_.set_root(wd, root);
    root_lost_ = false;
    return true;
}

void InotifyTranslator::watch_below_root() {
    if (table_.root() == kNoSlot) return;
    watch_tree(table_.root(), {}, root_path_, false);
    log_limit();
}

void InotifyTranslator::feed(const std::vector<InotifyRecord>& records, Clock::time_point now) {
    if (root_lost_) return;
    // A move-from left by an earlier read whose move-to is not in this one left the tree: it is
    // reported before anything that this read brings.
    std::vector<PendingMove> unpaired;
    std::erase_if(pending_moves_, [&](PendingMove& m) {
        const bool partnered = std::any_of(records.begin(), records.end(), [&](const InotifyRecord& r) {
            return (r.mask & IN_MOVED_TO) && r.cookie == m.cookie;
        });
        if (!partnered) unpaired.push_back(std::move(m));
        return !partnered;
    });
    for (const PendingMove& m : unpaired) unpaired_move(m);

    // A write followed by its close in the same read is reported once, by the close.
    closing_.clear();
    for (const InotifyRecord& r : records)
        if (r.mask & IN_CLOSE_WRITE) closing_.insert(WriteKey{r.wd, r.name});
    rescanned_ = false;

    for (const InotifyRecord& r : records) {
        if (stopping() || root_lost_) break;
        handle(r, now);
    }
    closing_.clear();
    log_limit();
}

void InotifyTranslator::tick(Clock::time_point now) {
    if (root_lost_) return;
    std::vector<PendingMove> expired;
    std::erase_if(pending_moves_, [&](PendingMove& m) {
        if (m.due > now) return false;
        expired.push_back(std::move(m));
        return true;
    });
    for (const PendingMove& m : expired) unpaired_move(m);
    report_due_writes(now);
}

std::optional<InotifyTranslator::Clock::time_point> InotifyTranslator::next_deadline() const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    for (const PendingMove& m : pending_moves_) consider(m.due);
    if (const auto due = writes_.next_due()) consider(*due);
    return next;
}

void InotifyTranslator::handle(const InotifyRecord& r, Clock::time_point now) {
    if (r.mask & IN_Q_OVERFLOW) {
        overflow();
        return;
    }
    const int slot = table_.slot_of_wd(r.wd);
    if (slot == kNoSlot) {
        handle_unknown(r, now);
        return;
    }
    if (r.mask & IN_IGNORED) {
        folder_gone(slot);
        return;
    }
    if (r.mask & IN_MOVE_SELF) {
        if (slot == table_.root()) lose_root();
        return;
    }
    // The folder's own attributes, its deletion (IN_IGNORED follows), an unmount: nothing to report.
    if (r.name.empty()) return;
    std::string folder;
    if (!table_.path(slot, folder)) return;  // inside a folder moved away that waits for its pair
    const bool dir = r.mask & IN_ISDIR;
    const std::string path = join(folder, r.name);

    if ((r.mask & IN_MOVED_TO) && r.cookie != 0) {
        const auto it = std::find_if(pending_moves_.begin(), pending_moves_.end(),
                                     [&](const PendingMove& m) { return m.cookie == r.cookie; });
        if (it != pending_moves_.end()) {
            const PendingMove from = std::move(*it);
            pending_moves_.erase(it);
            paired_move(from, slot, r.name, path);
            return;
        }
    }
    // A rename is queued as one move-from and its move-to with the folder locked in between, so
    // any other record for the same name means that move-from stays unpaired.
    resolve_moves_of(r.wd, r.name);

    if (r.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (dir) folder_arrived(slot, r.name, path);
        else report_change(ChangeEvent::Kind::created, false, path);
    } else if (r.mask & IN_MOVED_FROM) {
        writes_.forget(WriteKey{r.wd, r.name});
        const int moved = dir ? table_.child(slot, r.name) : kNoSlot;
        if (moved != kNoSlot) table_.detach(moved);
        pending_moves_.push_back(PendingMove{r.cookie, r.wd, r.name, path, dir, moved, now + kMovePairingWait});
    } else if (r.mask & IN_DELETE) {
        writes_.forget(WriteKey{r.wd, r.name});
        const int gone = dir ? table_.child(slot, r.name) : kNoSlot;
        if (gone != kNoSlot) {
            const bool skipped_folder = table_.wd(gone) == kNoWatch;
            drop_folder(gone);
            if (skipped_folder) return;
        }
        report_change(ChangeEvent::Kind::deleted, dir, path);
    } else if (r.mask & IN_CLOSE_WRITE) {
        writes_.forget(WriteKey{r.wd, r.name});
        report_change(ChangeEvent::Kind::modified, false, path);
    } else if (r.mask & IN_ATTRIB) {
        report_change(ChangeEvent::Kind::modified, dir, path);  // a folder's own bits or times too
    } else if (r.mask & IN_MODIFY) {
        if (!dir) written(r.wd, r.name, path, now);
    }
}

void InotifyTranslator::handle_unknown(const InotifyRecord& r, Clock::time_point now) {
    if (r.mask & IN_IGNORED) {
        retired_.erase(r.wd);
        return;
    }
    if (retired_.count(r.wd)) return;
    // A folder we lost track of: read the tree again, once per read.
    if (!rescanned_) {
        rescanned_ = true;
        log(kUnknownWatchLine);
        rescan();
        if (callbacks_.on_changes_lost) callbacks_.on_changes_lost();
        if (table_.slot_of_wd(r.wd) != kNoSlot) {
            handle(r, now);
            return;
        }
    }
    system_.remove_watch(r.wd);
    retired_.insert(r.wd);
}

void InotifyTranslator::folder_gone(int slot) {
    if (slot == table_.root()) {
        lose_root();
        return;
    }
    for (PendingMove& m : pending_moves_)
        if (m.slot == slot) m.slot = kNoSlot;
    // The kernel has dropped this watch itself; any left below it are dropped here.
    const int own = table_.wd(slot);
    table_.remove(slot, [&](int wd) {
        if (wd == own) return;
        system_.remove_watch(wd);
        retired_.insert(wd);
    });
}

void InotifyTranslator::folder_arrived(int parent, const std::string& name, const std::string& path) {
    const std::optional<FolderId> id = system_.folder_id(path);
    const int stale = table_.child(parent, name);
    if (id && skipped(*id)) {
        if (stale != kNoSlot && table_.wd(stale) == kNoWatch) return;
        if (stale != kNoSlot) drop_folder(stale);
        table_.add(parent, name, kNoWatch);
        return;
    }
    if (stale != kNoSlot) drop_folder(stale);
    report_change(ChangeEvent::Kind::created, true, path);
    if (!id) return;  // gone again (its deletion follows) or no folder any more
    watch_tree(parent, name, path, true);
}

void InotifyTranslator::paired_move(const PendingMove& from, int parent, const std::string& name,
                                    const std::string& path) {
    writes_.forget(WriteKey{table_.wd(parent), name});
    bool skipped_folder = false;
    if (from.is_folder) {
        // A folder replaced by the move (rename over an empty folder) goes.
        const int replaced = table_.child(parent, name);
        if (replaced != kNoSlot && replaced != from.slot) drop_folder(replaced);
        if (from.slot != kNoSlot) {
            skipped_folder = table_.wd(from.slot) == kNoWatch;
            // Its watches stay; everything below it now lies under the new path.
            table_.attach(from.slot, parent, name);
        }
    }
    if (!skipped_folder) report_change(ChangeEvent::Kind::moved, from.is_folder, from.path, path);
}

void InotifyTranslator::unpaired_move(const PendingMove& from) {
    if (from.is_folder && from.slot != kNoSlot) {
        const bool skipped_folder = table_.wd(from.slot) == kNoWatch;
        drop_folder(from.slot);  // it left the tree: its watches would report from outside
        if (skipped_folder) return;
    }
    report_change(ChangeEvent::Kind::deleted, from.is_folder, from.path);
}

void InotifyTranslator::resolve_moves_of(int wd, const std::string& name) {
    std::vector<PendingMove> unpaired;
    std::erase_if(pending_moves_, [&](PendingMove& m) {
        if (m.wd != wd || m.name != name) return false;
        unpaired.push_back(std::move(m));
        return true;
    });
    for (const PendingMove& m : unpaired) unpaired_move(m);
}

void InotifyTranslator::written(int wd, const std::string& name, const std::string& path, Clock::time_point now) {
    WriteKey key{wd, name};
    const bool closes = closing_.count(key) != 0;
    if (writes_.written(key, now, closes)) report_change(ChangeEvent::Kind::modified, false, path);
}

void InotifyTranslator::report_due_writes(Clock::time_point now) {
    writes_.forget_if([&](const WriteKey& key) { return table_.slot_of_wd(key.wd) == kNoSlot; });
    writes_.tick(now, [&](const WriteKey& key) {
        std::string folder;
        if (!table_.path(table_.slot_of_wd(key.wd), folder)) return false;
        report_change(ChangeEvent::Kind::modified, false, join(folder, key.name));
        return true;
    });
}

void InotifyTranslator::overflow() {
    log(kOverflowLine);
    rescan();
    if (callbacks_.on_changes_lost) callbacks_.on_changes_lost();
}

// Watches the whole tree again from scratch. Folders still there keep their wd (the kernel
// hands back the watch an inode already has); watches of folders no longer in the tree go.
void InotifyTranslator::rescan() {
    // Their partners may be among the lost records; whatever they left behind is read again.
    std::vector<PendingMove> pending = std::move(pending_moves_);
    pending_moves_.clear();
    for (const PendingMove& m : pending) unpaired_move(m);
    writes_.clear();

    std::vector<int> before;
    before.reserve(table_.watched());
    table_.for_each_wd([&](int wd) { before.push_back(wd); });

    const int wd = system_.add_watch(root_path_, inotify_root_mask());
    if (wd < 0) {
        lose_root();
        return;
    }
    table_.set_root(wd, root_path_);
    watch_below_root();
    for (int old : before) {
        if (table_.slot_of_wd(old) != kNoSlot) continue;
        system_.remove_watch(old);
        retired_.insert(old);
    }
}

void InotifyTranslator::lose_root() {
    if (root_lost_) return;
    root_lost_ = true;
    log(kRootLostLine);
    std::vector<PendingMove> pending = std::move(pending_moves_);
    pending_moves_.clear();
    if (table_.root() != kNoSlot) table_.remove(table_.root(), [&](int wd) { system_.remove_watch(wd); });
    writes_.clear();
    retired_.clear();
    if (callbacks_.on_changes_lost) callbacks_.on_changes_lost();
}

void InotifyTranslator::watch_tree(int parent, const std::string& name, const std::string& path, bool report) {
    struct Item {
        int parent;
        std::string name;
        std::string path;
    };
    std::vector<Item> stack;
    std::vector<NotifierEntry> entries;
    // Lists one folder (watched, or unwatched at the watch limit): reports its files and queues
    // its folders, in listing order.
    auto expand = [&](int slot, const std::string& folder, bool is_root) {
        entries.clear();
        if (!system_.list_folder(folder, is_root, entries)) return;
        const std::size_t mark = stack.size();
        for (NotifierEntry& e : entries) {
            std::string p = join(folder, e.name);
            if (!e.is_folder) {
                if (report) report_change(ChangeEvent::Kind::created, false, std::move(p));
                continue;
            }
            if (skipped(e.id)) {
                if (slot != kNoSlot && table_.child(slot, e.name) == kNoSlot) table_.add(slot, e.name, kNoWatch);
                continue;
            }
            if (report) report_change(ChangeEvent::Kind::created, true, p);
            stack.push_back(Item{slot, std::move(e.name), std::move(p)});
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    };

    if (name.empty()) expand(parent, path, true);  // the root, watched already
    else stack.push_back(Item{parent, name, path});
    while (!stack.empty() && !stopping()) {
        const Item item = std::move(stack.back());
        stack.pop_back();
        bool descend = false;
        const int slot = watch_folder(item.parent, item.name, item.path, descend);
        if (descend) expand(slot, item.path, false);
    }
}

int InotifyTranslator::watch_folder(int parent, const std::string& name, const std::string& path, bool& descend) {
    descend = false;
    if (parent == kNoSlot) {  // below a folder left unwatched at the limit
        ++unwatched_;
        descend = true;
        return kNoSlot;
    }
    const int wd = system_.add_watch(path, inotify_watch_mask());
    if (wd < 0) {
        // At the limit the folder is still listed: its content is reported and the folders below
        // it are counted. Any other failure: it is gone, no folder any more, or unreadable.
        if (errno == ENOSPC) {
            ++unwatched_;
            descend = true;
        }
        return kNoSlot;
    }
    // A folder watched already under another name (a bind mount of a folder of the tree): going
    // into it again would never end.
    if (table_.slot_of_wd(wd) != kNoSlot) return kNoSlot;
    descend = true;
    return table_.add(parent, name, wd);
}

bool InotifyTranslator::skipped(const FolderId& id) const {
    return std::find(skip_.begin(), skip_.end(), id) != skip_.end();
}

void InotifyTranslator::drop_folder(int slot) {
    table_.remove(slot, [&](int wd) {
        system_.remove_watch(wd);
        retired_.insert(wd);
    });
}

void InotifyTranslator::log_limit() {
    if (unwatched_ == 0) return;
    const std::size_t n = std::exchange(unwatched_, 0);
    if (n == 1)
        log("Limite di osservazione raggiunto (fs.inotify.max_user_watches): 1 cartella non è osservata; "
            "le sue modifiche arriveranno con il prossimo backup");
    else
        log("Limite di osservazione raggiunto (fs.inotify.max_user_watches): " + std::to_string(n) +
            " cartelle non sono osservate; le loro modifiche arriveranno con il prossimo backup");
    if (callbacks_.on_changes_lost) callbacks_.on_changes_lost();
}

void InotifyTranslator::log(const std::string& line) {
    if (callbacks_.log) callbacks_.log(line);
}

void InotifyTranslator::report_change(ChangeEvent::Kind kind, bool is_folder, std::string path, std::string dest) {
    if (callbacks_.on_event) callbacks_.on_event(ChangeEvent{kind, is_folder, std::move(path), std::move(dest)});
}

}  // namespace salvadex
