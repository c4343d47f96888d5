/*
 * Reads file contents and link targets with POSIX calls made relative to an open folder, and
 * reports failure as an invalid descriptor, -1 or nullopt.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/backup_tree.h"
#include "engine/rename_key_io.h"

namespace salvadex::key_io {

// O_NONBLOCK and the type check keep a FIFO swapped in since the walk from hanging us.
UniqueFolder open_content(FolderRef dir, const std::string& name) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    return fd;
}

long long read_full(const UniqueFolder& file, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(file.get(), buf + got, n - got);
        if (r < 0) {
            // A signal that interrupts the read before any byte arrives is no failure: the rest is
            // asked for again at the same place.
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += std::size_t(r);
    }
    return static_cast<long long>(got);
}

std::optional<std::string> link_text(FolderRef dir, const std::string& name) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    // readlinkat writes no terminator, so its count alone sets the length of the text.
    target.resize(std::size_t(n));
    return target;
}

UniqueFolder open_folder_below(FolderRef root, std::string_view rel) { return open_folder_beneath(root, rel); }

}  // namespace salvadex::key_io
