/*
 * Spares a search the walk of a backup folder by keeping its names in a compact record. The record
 * is a text head with the folder's identity and the sizes, then fixed-size binary items, then the
 * names run together. A settled folder is answered from its record when that decodes; otherwise
 * the folder is walked and, if the walk was complete, recorded for the next time. Encoder and
 * decoder must agree on the layout, so a change to one needs the same change in the other.
 */
#include "recover/name_listing.h"

#include <cstring>
#include <sstream>

#include "engine/backup_records.h"
#include "engine/backup_tree.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/tree_walk.h"

namespace salvadex::recover {

namespace {

// The array counts its terminating null, so uses of its size subtract 1.
constexpr char kHead[] = "salvadex-names 1\n";
constexpr size_t kItemBytes = 8;  // parent (4), name length (2), type, flags

// Moves the caller's pointer on and checks no bounds: the buffer must already have its full size.
void put(char*& p, const void* v, size_t n) {
    std::memcpy(p, v, n);
    p += n;
}

}  // namespace

// The sizes are summed first so that the buffer is resized once. Items "docs" and "a.txt" give 9
// name bytes, the line "items 2 9" and a body of 2 * 8 + 9 = 25 bytes.
std::string encode_names(const SourceScan& scan, FolderId folder) {
    size_t name_bytes = 0;
    for (uint32_t i = 0; i < scan.items.size(); ++i) name_bytes += scan.items[i].name_len;
    std::ostringstream head;
    head << kHead << "folder " << folder.dev << ' ' << folder.ino << "\nitems " << scan.items.size() << ' ' << name_bytes
         << '\n';
    std::string out = head.str();
    const size_t at = out.size();
    out.resize(at + scan.items.size() * kItemBytes + name_bytes);
    char* p = out.data() + at;
    for (const SourceScan::Item& item : scan.items) {
        const uint8_t type = uint8_t(item.type);
        // Numbers go in the machine's own byte order, and decode_names reads them back the same
        // way.
        put(p, &item.parent, 4);
        put(p, &item.name_len, 2);
        put(p, &type, 1);
        put(p, &item.flags, 1);
    }
    // No separators: a name is found by adding up the lengths before it, so this must follow the
    // item order.
    for (uint32_t i = 0; i < scan.items.size(); ++i) put(p, scan.name(i).data(), scan.items[i].name_len);
    return out;
}

std::unique_ptr<SourceScan> decode_names(const std::string& bytes, FolderId folder) {
    if (bytes.compare(0, sizeof(kHead) - 1, kHead) != 0) return nullptr;
    // The text head is short; the cut keeps a large binary body out of the stream.
    std::istringstream head(bytes.substr(sizeof(kHead) - 1, 200));
    std::string word1, word2;
    FolderId id;
    size_t items = 0, name_bytes = 0;
    if (!(head >> word1 >> id.dev >> id.ino >> word2 >> items >> name_bytes) || word1 != "folder" || word2 != "items")
        return nullptr;
    if (!(id == folder)) return nullptr;  // the listing of a folder that had this name before
    // The stream stops at the newline after the last number, and the final 1 steps over it. After
    // "folder 5 77" and "items 2 9" it stands at 21, so the body begins at 17 + 21 + 1 = 39.
    const size_t at = sizeof(kHead) - 1 + size_t(head.tellg()) + 1;
    if (at > bytes.size() || items > (bytes.size() - at) / kItemBytes ||
        bytes.size() - at != items * kItemBytes + name_bytes)
        return nullptr;  // cut short or grown: not to be trusted
    auto scan = std::make_unique<SourceScan>();
    // Comes after the size check, so a damaged count cannot ask for more memory than the bytes
    // could justify.
    scan->items.reserve(items);
    const char* p = bytes.data() + at;
    const char* names = p + items * kItemBytes;
    size_t name_at = 0;
    for (size_t i = 0; i < items; ++i, p += kItemBytes) {
        uint32_t parent;
        uint16_t len;
        std::memcpy(&parent, p, 4);
        std::memcpy(&len, p + 4, 2);
        const uint8_t type = uint8_t(p[6]), flags = uint8_t(p[7]);
        // Parents come before their items; a name never runs past the end.
        if ((parent != SourceScan::kRoot && parent >= i) || type > uint8_t(EntryType::special) ||
            name_at + len > name_bytes || len == 0)
            return nullptr;
        scan->add(parent, std::string_view(names + name_at, len), EntryType(type), flags);
        name_at += len;
    }
    // Lengths that leave name bytes over do not belong to these names.
    if (name_at != name_bytes) return nullptr;
    return scan;
}

std::unique_ptr<SourceScan> names_of_folder(FolderRef dest, const std::string& dest_text, const std::string& name,
                                            bool settled, const WorkHooks& hooks, NamesFrom* how) {
    const std::string path = join_path(dest_text, name);
    const UniqueFolder folder = open_folder_beneath(dest, name);
    if (!folder) throw system_error_on(last_system_error(), path);
    // Read from the open handle that is also walked below, so the record is tied to the folder
    // actually scanned.
    const std::optional<FolderId> id = id_of_folder(folder.get());
    if (settled && id) {
        if (const std::optional<std::string> bytes = read_names_record(dest, name)) {
            if (std::unique_ptr<SourceScan> scan = decode_names(*bytes, *id)) {
                if (how) *how = NamesFrom::listing;
                return scan;
            }
        }
    }
    auto scan = std::make_unique<SourceScan>();
    scan_source(folder.get(), path, *scan);
    // A listing that misses a folder it could not read would hide that folder's files for good.
    const bool whole = scan->unlisted_rel.empty();
    if (how) *how = NamesFrom::walk;
    if (settled && id && whole) {
        // A failed write costs the next search a walk, not this one its result: it is noted and
        // the names are still returned.
        if (const int err = write_names_record(dest, name, encode_names(*scan, *id)); err == 0) {
            if (how) *how = NamesFrom::walk_recorded;
        } else {
            hooks.note("Elenco dei nomi di " + name + " non salvato: " + system_error_on(err, path).what());
        }
    }
    return scan;
}

}  // namespace salvadex::recover
