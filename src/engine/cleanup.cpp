// Start-up clean-up: backup folders that carry a removal mark, and files that a forced
// deletion could not remove and left a ".TO_DELETE" marker beside.
//
// Only what this program left behind is removed: a marker counts only in the exact form the
// forced deletion writes for the file beside it, so a user's own "report.docx.TO_DELETE" never
// costs the backup of report.docx; the source folder is never entered nor removed, wherever it
// lies; and everything is done through descriptors opened from the destination, never through a
// link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/backup_tree_posix.h"
#include "engine/copy_file.h"
#include "engine/folder_identity_posix.h"
#include "engine/pass_support.h"

namespace salvadex {

namespace {

constexpr const char kMarkerSuffix[] = ".TO_DELETE";
constexpr size_t kMarkerSuffixLen = sizeof(kMarkerSuffix) - 1;
constexpr const char kFolderMark[] = "_TO_DELETE.txt";

#ifdef _WIN32
constexpr const char kLineEnd[] = "\r\n";
#else
constexpr const char kLineEnd[] = "\n";
#endif
constexpr const char kMarkedOn[] = "File marcato per cancellazione il ";
constexpr const char kOriginal[] = "File originale: ";
// Two short lines and a full path: anything larger is not a marker.
constexpr size_t kMaxMarkerBytes = 16 * 1024;

// Descriptors a walk keeps open at most; deeper folders are opened again from the top.
constexpr size_t kMaxHeld = 256;

bool starts_with(const std::string& s, size_t at, const char* piece) {
    return s.compare(at, std::char_traits<char>::length(piece), piece) == 0;
}

// "YYYY-MM-DD HH:MM:SS", a real date and time.
bool is_marker_time(const std::string& t) {
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
    if (t.size() != sizeof(kShape) - 1) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != kShape[i]) return false;
    }
    return parse_iso(t).has_value();
}

// The path recorded by a marker of exactly the forced deletion's form, or "" when it is not one.
std::string recorded_path(const std::string& text) {
    const std::string end = kLineEnd;
    const size_t head = std::char_traits<char>::length(kMarkedOn);
    const size_t time_len = 19;
    if (!starts_with(text, 0, kMarkedOn) || !is_marker_time(text.substr(head, time_len))) return {};
    size_t at = head + time_len;
    if (!starts_with(text, at, end.c_str())) return {};
    at += end.size();
    if (!starts_with(text, at, kOriginal)) return {};
    at += std::char_traits<char>::length(kOriginal);
    if (text.size() < at + end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) return {};
    return text.substr(at, text.size() - end.size() - at);
}

// Whether `marker`, an entry of the open folder dir, is the marker the forced deletion wrote for
// `marked`, the entry beside it: a regular file holding the two lines, whose recorded path ends
// with that name in this very folder (told by device and inode, so any spelling of the folder
// matches).
bool is_marker_for(int dir, const std::string& marker, const std::string& marked) {
    const UniqueFd fd(::openat(dir, marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(kMaxMarkerBytes))
        return false;
    std::string text(kMaxMarkerBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    if (got > kMaxMarkerBytes) return false;
    text.resize(got);

    const std::string path = recorded_path(text);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, marked) != 0) return false;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat recorded, here;
    return ::stat(folder.c_str(), &recorded) == 0 && ::fstat(dir, &here) == 0 && id_of(recorded) == id_of(here);
}

struct WalkFrame {
    UniqueFd fd;  // invalid past kMaxHeld levels
    std::string path;
    std::string rel;
    std::vector<std::string> subs;
    size_t next = 0;
};

}  // namespace

void BackupEngine::cleanup_marked_folders(const std::string& destination, const std::string& source) {
    try {
        struct stat dest_st;
        if (::stat(destination.c_str(), &dest_st) != 0 || !S_ISDIR(dest_st.st_mode)) return;
        const UniqueFd dest = open_named_folder(destination);
        if (!dest) throw os_error(errno, destination);
        const NamedFolder src = open_with_lineage(source);
        const FolderId src_id = id_of(src.st);
        const Lineage& source_line = src.lineage;
        const Lineage dest_line = lineage_of(dest.get(), destination);
        // A destination inside the source holds the user's own files, never a backup.
        refuse_destination_in_source(destination, source_line);

        // The passes copy a `_TO_DELETE.txt` of the source root into every backup folder: then
        // none of them is a mark.
        struct stat st;
        const bool source_has_mark = ::fstatat(src.fd.get(), kFolderMark, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                                     errno != ENOENT;

        const std::vector<WalkEntry> top_entries =
            source_has_mark ? std::vector<WalkEntry>() : list_folder_fd(dest.get(), destination);
        for (const WalkEntry& e : top_entries) {
            if (e.type != EntryType::folder || e.name.compare(0, 7, "backup_") != 0) continue;
            const std::string path = join_path(destination, e.name);
            const UniqueFd folder(::openat(dest.get(), e.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder || ::fstatat(folder.get(), kFolderMark, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (::fstat(folder.get(), &st) != 0) continue;
            if (nested(lineage_below(dest_line, id_of(st)), source_line)) {
                log("Cartella backup non eliminata perché contiene la cartella sorgente o si trova al suo interno: " +
                    path);
                continue;
            }
            log("Trovata cartella marcata per cancellazione: " + path);
            try {
                remove_tree_at(dest.get(), e.name, destination, &src_id);
                log("Cartella marcata cancellata con successo: " + path);
            } catch (const std::exception& err) {
                log("Impossibile cancellare cartella marcata " + path + ": " + err.what());
            }
        }

        // Marker files, pre-order through the destination, never into a link or the source.
        const auto visit = [&](int dir, const std::string& here, const std::vector<WalkEntry>& files) {
            for (const WalkEntry& e : files) {
                const std::string& n = e.name;
                if (e.type != EntryType::regular || n.size() <= kMarkerSuffixLen ||
                    n.compare(n.size() - kMarkerSuffixLen, kMarkerSuffixLen, kMarkerSuffix) != 0)
                    continue;
                const std::string name = n.substr(0, n.size() - kMarkerSuffixLen);
                if (!is_marker_for(dir, n, name)) continue;
                const std::string marked = join_path(here, name);
                log("Trovato file marcato per cancellazione: " + marked);
                if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    if (::unlinkat(dir, name.c_str(), 0) != 0) {
                        log("Impossibile cancellare file marcato " + marked + ": " + os_error(errno, marked).what());
                        continue;
                    }
                    log("File marcato cancellato con successo: " + marked);
                }
                if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT)
                    log("Impossibile cancellare file marcato " + marked + ": " +
                        os_error(errno, join_path(here, n)).what());
            }
        };
        std::vector<WalkFrame> stack;
        // Lists the open folder, hands its files to visit and keeps it for its sub-folders.
        const auto enter = [&](UniqueFd fd, std::string path, std::string rel) {
            struct stat folder_st;
            if (::fstat(fd.get(), &folder_st) != 0 || id_of(folder_st) == source_line.front()) return;
            WalkFrame frame{std::move(fd), std::move(path), std::move(rel), {}, 0};
            std::vector<WalkEntry> files;
            for (WalkEntry& e : list_folder_fd(frame.fd.get(), frame.path)) {
                if (e.type == EntryType::folder) frame.subs.push_back(std::move(e.name));
                else files.push_back(std::move(e));
            }
            visit(frame.fd.get(), frame.path, files);
            if (frame.subs.empty()) return;
            if (stack.size() >= kMaxHeld) frame.fd.reset();
            stack.push_back(std::move(frame));
        };
        enter(UniqueFd(::openat(dest.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), destination, "");
        while (!stack.empty()) {
            WalkFrame& top = stack.back();
            if (top.next == top.subs.size()) {
                stack.pop_back();
                continue;
            }
            const std::string& name = top.subs[top.next++];
            std::string rel = top.rel.empty() ? name : top.rel + '/' + name;
            std::string path = join_path(top.path, name);
            UniqueFd sub(top.fd ? ::openat(top.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                : open_beneath(dest.get(), rel, O_RDONLY | O_DIRECTORY));
            if (!sub) continue;  // gone, or no longer a folder: not visited
            try {
                enter(std::move(sub), std::move(path), std::move(rel));
            } catch (const BackupError&) {
                // A folder that cannot be listed is not visited; the walk goes on.
            }
        }
    } catch (const std::exception& e) {
        log(std::string("Errore durante la pulizia delle cartelle e file marcati: ") + e.what());
    } catch (...) {
        log("Errore durante la pulizia delle cartelle e file marcati: errore sconosciuto");
    }
}

}  // namespace salvadex
