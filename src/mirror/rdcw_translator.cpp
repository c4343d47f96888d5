#include "mirror/rdcw_translator.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace salvadex {

namespace {

constexpr char kOverflowLine[] =
    "Troppe modifiche insieme: la coda degli eventi è traboccata, la cartella viene riletta";
constexpr char kDamagedLine[] = "Notifica delle modifiche illeggibile: la cartella viene riletta";

constexpr char kSep = RdcwTranslator::kSeparator;

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A relative name as Windows can hand it back, nothing that leads elsewhere: UTF-16 without lone
// surrogates, components that are neither empty nor "." or "..", no drive, stream or other
// separator, no control character.
bool decode_name(const unsigned char* p, std::size_t bytes, std::string& out) {
    out.clear();
    out.reserve(bytes / 2);
    std::size_t component = 0;  // start of the component at hand, in out
    auto component_ok = [&] {
        const std::string_view c(out.data() + component, out.size() - component);
        return !c.empty() && c != "." && c != "..";
    };
    for (std::size_t i = 0; i < bytes; i += 2) {
        std::uint32_t cp = static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 4 > bytes) return false;
            const std::uint32_t low = static_cast<std::uint32_t>(p[i + 2]) | static_cast<std::uint32_t>(p[i + 3]) << 8;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (cp < 0x20 || cp == '/' || cp == ':') return false;
        if (cp == static_cast<std::uint32_t>(kSep)) {
            if (!component_ok()) return false;
            out.push_back(kSep);
            component = out.size();
            continue;
        }
        put_utf8(out, cp);
    }
    return component_ok();
}

bool at_or_below(const std::string& path, const std::string& folder) {
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == kSep);
}

// Removes folder and everything below it from the set.
void erase_tree(std::set<std::string>& set, const std::string& folder) {
    set.erase(folder);
    const std::string prefix = folder + kSep;
    auto it = set.lower_bound(prefix);
    while (it != set.end() && it->compare(0, prefix.size(), prefix) == 0) it = set.erase(it);
}

// Moves folder and everything below it to its new name.
void rename_tree(std::set<std::string>& set, const std::string& from, const std::string& to) {
    std::vector<std::string> moved;
    if (set.erase(from)) moved.push_back(to);
    const std::string prefix = from + kSep;
    auto it = set.lower_bound(prefix);
    while (it != set.end() && it->compare(0, prefix.size(), prefix) == 0) {
        moved.push_back(to + it->substr(from.size()));
        it = set.erase(it);
    }
    set.insert(moved.begin(), moved.end());
}

}  // namespace

RdcwParse parse_rdcw_records(const unsigned char* data, std::size_t size) {
    RdcwParse out;
    std::size_t at = 0;
    while (true) {
        if (size - at < kRdcwHeaderSize) {
            out.damaged = true;
            break;
        }
        const std::uint32_t next = le32(data + at);
        const std::uint32_t action = le32(data + at + 4);
        const std::uint32_t length = le32(data + at + 8);
        const std::size_t room = size - at - kRdcwHeaderSize;
        // Actions other than ours (streams, on some systems) carry names of another form: only
        // their bounds are checked.
        const bool ours = action >= static_cast<std::uint32_t>(RdcwAction::added) &&
                          action <= static_cast<std::uint32_t>(RdcwAction::renamed_new_name);
        RdcwRecord r{action, {}};
        if (length == 0 || length % 2 != 0 || length > room) {
            out.damaged = true;
            break;
        }
        if (ours && !decode_name(data + at + kRdcwHeaderSize, length, r.name)) {
            out.damaged = true;
            break;
        }
        // The next record follows this one's name, inside the buffer. Windows puts it on a DWORD
        // boundary, wine right after the name: only the byte order needs an even offset.
        if (next != 0 && (next % 2 != 0 || next < kRdcwHeaderSize + length || next > size - at)) {
            out.damaged = true;
            break;
        }
        if (ours) out.records.push_back(std::move(r));
        if (next == 0) break;
        at += next;
    }
    return out;
}

RdcwTranslator::RdcwTranslator(RdcwSystem& system, NotifierCallbacks callbacks, std::vector<FolderId> skip,
                               const std::atomic<bool>* stop)
    : system_(system), callbacks_(std::move(callbacks)), skip_(std::move(skip)), stop_(stop) {}

void RdcwTranslator::start(const std::string& root) {
    root_ = root;
    folders_.clear();
    skipped_.clear();
    learn_tree({}, false);
}

void RdcwTranslator::feed(const unsigned char* data, std::size_t size, Clock::time_point now) {
    if (size == 0) {  // the system had more than the buffer holds and kept none of it
        overflowed();
        return;
    }
    const RdcwParse parse = parse_rdcw_records(data, size);
    for (const RdcwRecord& r : parse.records) {
        if (stopping()) return;
        handle(r, now);
    }
    if (parse.damaged) lost(kDamagedLine);
}

void RdcwTranslator::overflowed() { lost(kOverflowLine); }

void RdcwTranslator::tick(Clock::time_point now) {
    if (pending_ && pending_->due <= now) flush_pending_rename();
    writes_.tick(now, [&](const std::string& rel) {
        report(ChangeEvent::Kind::modified, false, rel);
        return true;
    });
}

std::optional<RdcwTranslator::Clock::time_point> RdcwTranslator::next_deadline() const {
    std::optional<Clock::time_point> next = writes_.next_due();
    if (pending_ && (!next || pending_->due < *next)) next = pending_->due;
    return next;
}

void RdcwTranslator::handle(const RdcwRecord& r, Clock::time_point now) {
    // The system queues a rename as its old name directly followed by its new name.
    if (pending_ && r.action != static_cast<std::uint32_t>(RdcwAction::renamed_new_name)) flush_pending_rename();
    switch (static_cast<RdcwAction>(r.action)) {
        case RdcwAction::added:
            added(r.name);
            break;
        case RdcwAction::removed:
            removed(r.name);
            break;
        case RdcwAction::modified:
            // A folder "changes" whenever its content does: nothing to report.
            if (in_skipped(r.name) || known_folder(r.name)) break;
            if (writes_.written(r.name, now)) report(ChangeEvent::Kind::modified, false, r.name);
            break;
        case RdcwAction::renamed_old_name:
            pending_ = PendingRename{r.name, now + kMovePairingWait};
            break;
        case RdcwAction::renamed_new_name:
            if (pending_) {
                const std::string from = std::move(pending_->rel);
                pending_.reset();
                renamed(from, r.name);
            } else {
                added(r.name);  // came in from outside the tree
            }
            break;
        default:
            break;  // streams and whatever later systems add: not ours
    }
}

void RdcwTranslator::added(const std::string& rel) {
    if (in_skipped(rel)) return;
    erase_tree(folders_, rel);  // a folder of that name that went unnoticed
    writes_.forget(rel);
    const std::optional<FolderId> id = system_.folder_id(full(rel));
    if (id && is_skipped(*id)) {
        skipped_.insert(rel);
        return;
    }
    if (!id) {  // a file, or gone again (its removal follows)
        report(ChangeEvent::Kind::created, false, rel);
        return;
    }
    folders_.insert(rel);
    report(ChangeEvent::Kind::created, true, rel);
    // A folder moved in from outside arrives with its content, which has no records of its own.
    learn_tree(rel, true);
}

void RdcwTranslator::removed(const std::string& rel) {
    if (in_skipped(rel)) {
        skipped_.erase(rel);
        return;
    }
    const bool dir = known_folder(rel);
    erase_tree(folders_, rel);
    erase_tree(skipped_, rel);
    writes_.forget_if([&](const std::string& key) { return at_or_below(key, rel); });
    report(ChangeEvent::Kind::deleted, dir, rel);
}

void RdcwTranslator::renamed(const std::string& from, const std::string& to) {
    if (skipped_.count(from)) {  // the skipped folder itself: still skipped under its new name
        rename_tree(skipped_, from, to);
        return;
    }
    const bool from_skipped = in_skipped(from);
    const bool to_skipped = in_skipped(to);
    if (from_skipped && to_skipped) return;
    if (from_skipped) {
        added(to);
        return;
    }
    if (to_skipped) {
        removed(from);
        return;
    }
    bool dir = known_folder(from);
    if (!dir) {
        const std::optional<FolderId> id = system_.folder_id(full(to));
        dir = id.has_value();
    }
    // Writes not yet reported follow the file to its new name: the copy moved there may be older
    // than they are (a program saving under a temporary name and renaming it at once).
    writes_.forget_if([&](const std::string& key) { return at_or_below(key, to); });
    writes_.rename_keys([&](const std::string& key) -> std::optional<std::string> {
        if (!at_or_below(key, from)) return std::nullopt;
        return to + key.substr(from.size());
    });
    erase_tree(folders_, to);  // a folder of that name, empty, replaced by the rename
    if (dir) {
        rename_tree(folders_, from, to);
        folders_.insert(to);
        rename_tree(skipped_, from, to);
    }
    report(ChangeEvent::Kind::moved, dir, from, to);
}

void RdcwTranslator::flush_pending_rename() {
    if (!pending_) return;
    const std::string rel = std::move(pending_->rel);
    pending_.reset();
    removed(rel);  // went out of the tree
}

void RdcwTranslator::lost(const char* line) {
    log(line);
    rescan();
    if (callbacks_.on_changes_lost) callbacks_.on_changes_lost();
}

// What the lost records would have told is left to the next run, which compares everything; here
// the tree is read again so that later records are understood.
void RdcwTranslator::rescan() {
    flush_pending_rename();
    writes_.clear();
    folders_.clear();
    skipped_.clear();
    learn_tree({}, false);
}

void RdcwTranslator::learn_tree(const std::string& rel, bool report_items) {
    std::vector<std::string> stack{rel};
    std::vector<RdcwEntry> entries;
    while (!stack.empty() && !stopping()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        entries.clear();
        if (!system_.list_folder(full(folder), entries)) continue;
        const std::size_t mark = stack.size();
        for (RdcwEntry& e : entries) {
            std::string child = folder.empty() ? std::move(e.name) : folder + kSep + e.name;
            if (!e.is_folder) {
                if (report_items) report(ChangeEvent::Kind::created, false, child);
                continue;
            }
            if (is_skipped(e.id)) {
                skipped_.insert(std::move(child));
                continue;
            }
            folders_.insert(child);
            if (report_items) report(ChangeEvent::Kind::created, true, child);
            stack.push_back(std::move(child));
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

std::string RdcwTranslator::full(const std::string& rel) const {
    if (rel.empty()) return root_;
    if (root_.empty() || root_.back() == kSep || root_.back() == '/') return root_ + rel;
    std::string out;
    out.reserve(root_.size() + 1 + rel.size());
    out.append(root_).push_back(kSep);
    out.append(rel);
    return out;
}

bool RdcwTranslator::is_skipped(const FolderId& id) const {
    return std::find(skip_.begin(), skip_.end(), id) != skip_.end();
}

bool RdcwTranslator::in_skipped(const std::string& rel) const {
    // One entry at most in practice: the destination inside the source.
    return std::any_of(skipped_.begin(), skipped_.end(), [&](const std::string& s) { return at_or_below(rel, s); });
}

void RdcwTranslator::log(const std::string& line) {
    if (callbacks_.log) callbacks_.log(line);
}

void RdcwTranslator::report(ChangeEvent::Kind kind, bool is_folder, const std::string& rel, const std::string& dest) {
    if (!callbacks_.on_event) return;
    callbacks_.on_event(ChangeEvent{kind, is_folder, full(rel), dest.empty() ? std::string() : full(dest)});
}

}  // namespace salvadex
