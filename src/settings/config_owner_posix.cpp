#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "settings/config_owner.h"

namespace salvadex {

ConfigOwner::ConfigOwner(const std::filesystem::path& config_file, Kind kind) {
    const std::filesystem::path path = owner_file(config_file);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // An owner file that is there but not writable still takes a lock; it just says nothing.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
    file_ = fd;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            write_text(owner_text(kind, static_cast<long>(::getpid())));
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return;
        const int err = errno;
        ::close(fd);
        file_ = -1;
        throw std::system_error(err, std::generic_category(), path.string());
    }
}

ConfigOwner::~ConfigOwner() {
    if (file_ >= 0) ::close(int(file_));
}

std::string ConfigOwner::read_text() const {
    char buffer[64];
    ssize_t n = -1;
    do {
        n = ::pread(int(file_), buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void ConfigOwner::write_text(std::string_view text) {
    // Best effort: a read-only owner file still locks, and a refused program then names no one.
    if (::ftruncate(int(file_), 0) != 0) return;
    const ssize_t n = ::pwrite(int(file_), text.data(), text.size(), 0);
    (void)n;
}

}  // namespace salvadex
