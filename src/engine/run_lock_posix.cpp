#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "engine/copy_file.h"
#include "engine/run_lock.h"

namespace salvadex {

RunLock::RunLock(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A lock file that is there but not writable (made by another user) still takes a lock.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw os_error(errno, path);
    file_ = fd;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return;
        const int err = errno;
        ::close(fd);
        file_ = -1;
        throw os_error(err, path);
    }
}

RunLock::~RunLock() {
    if (file_ >= 0) ::close(int(file_));
}

}  // namespace salvadex
