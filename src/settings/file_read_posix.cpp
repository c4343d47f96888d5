// Reading a regular file on POSIX systems.
#include "settings/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace salvadex {

std::optional<std::string> read_regular_file(const std::filesystem::path& file, std::uintmax_t max_size) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Non-blocking and without becoming a controlling terminal, in case it was swapped for
    // something else since the check; fstat tells what was really opened.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= max_size) {
        bytes.emplace();
        bytes->reserve(static_cast<std::size_t>(st.st_size));
        // One byte past the limit is enough to tell a file that grew while being read.
        char buf[65536];
        while (bytes && bytes->size() <= max_size) {
            const std::size_t want = std::min(sizeof buf, static_cast<std::size_t>(max_size + 1 - bytes->size()));
            const ssize_t n = ::read(fd, buf, want);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                bytes.reset();
            } else {
                bytes->append(buf, static_cast<std::size_t>(n));
            }
        }
        if (bytes && bytes->size() > max_size) bytes.reset();
    }
    ::close(fd);
    return bytes;
}

}  // namespace salvadex
