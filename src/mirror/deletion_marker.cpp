#include "mirror/deletion_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "engine/deletion_marker_text.h"

namespace salvadex {

bool write_deletion_marker(int dir, const std::string& name, const std::string& full_path) {
    const std::string text = deletion_marker_text(full_path, std::time(nullptr));
    // Unique within this process by its counter, and against leftovers of earlier ones by O_EXCL.
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tmp = ".salvadex-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
        fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) return false;
    }
    int err = 0;
    for (size_t done = 0; done < text.size() && err == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) err = errno;
        if (n > 0) done += size_t(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::renameat(dir, tmp.c_str(), dir, (name + kDeletionMarkerSuffix).c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlinkat(dir, tmp.c_str(), 0);
        errno = err;
        return false;
    }
    return true;
}

}  // namespace salvadex
