#include "engine/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "engine/copy_file.h"

namespace salvadex {

RunLock::RunLock(const std::string& path) {
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A lock file that is there but not writable (made by another user) still takes a lock.
    if (!fd_ && (errno == EACCES || errno == EROFS)) fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd_) throw os_error(errno, path);
    for (;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return;
        throw os_error(errno, path);
    }
}

}  // namespace salvadex
