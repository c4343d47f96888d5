// Whole-file writes on POSIX systems: temporary file, fsync, rename, fsync of the folder.
#include "settings/file_write_platform.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace salvadex {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> temp_counter{0};

// Where the bytes really go: through one level of symbolic link, so a linked file stays linked,
// but only to a regular file or to nothing yet; renaming over what a link names could replace a
// device node or a pipe anywhere on the system.
fs::path resolve_target(const fs::path& target) {
    std::error_code ec;
    if (!fs::is_symlink(target, ec)) return target;
    const fs::file_type kind = fs::status(target, ec).type();
    if (kind != fs::file_type::regular && kind != fs::file_type::not_found) return target;
    fs::path link = fs::read_symlink(target, ec);
    if (ec) return target;
    return link.is_absolute() ? link : target.parent_path() / link;
}

std::error_code last_error() { return {errno, std::system_category()}; }

fs::path temp_name(const fs::path& target) {
    const long pid = static_cast<long>(getpid());
    const unsigned n = temp_counter.fetch_add(1);
    return target.parent_path() /
           ("." + target.filename().string() + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp");
}


std::error_code write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Creates the temporary file (never an existing one: a leftover of a crashed process with the
// same id is stepped over), fills it and makes it durable. temp receives the name used.
std::error_code write_temp(fs::path& temp, const fs::path& target, std::string_view bytes) {
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temp_name(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const std::error_code error = last_error();
        temp.clear();
        return error;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmod(fd, st.st_mode & 07777);  // keep the old file's permissions; best effort
    }
    std::error_code error = write_all(fd, bytes);
    if (!error && ::fsync(fd) != 0) error = last_error();
    if (::close(fd) != 0 && !error) error = last_error();
    return error;
}

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // makes the rename durable; a failure here does not undo the save
    ::close(fd);
}

}  // namespace

std::error_code write_and_replace(const fs::path& target_in, std::string_view bytes) {
    const fs::path target = resolve_target(target_in);
    fs::path temp;
    std::error_code error = write_temp(temp, target, bytes);
    if (!error) fs::rename(temp, target, error);
    if (error) {
        std::error_code ignored;
        if (!temp.empty()) fs::remove(temp, ignored);
        return error;
    }
    sync_folder(target.parent_path());
    return {};
}

}  // namespace salvadex
