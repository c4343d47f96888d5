#include "engine/folder_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/creation_time.h"

namespace salvadex {

int last_system_error() { return errno; }

bool is_missing_error(int err) { return err == ENOENT; }

bool is_not_folder_error(int err) { return err == ENOTDIR; }

// Linux says ENOTEMPTY, other systems EEXIST.
bool is_not_empty_error(int err) { return err == ENOTEMPTY || err == EEXIST; }

int missing_error() { return ENOENT; }

int already_exists_error() { return EEXIST; }

bool make_new_folder_at(int dir, const std::string& name) { return ::mkdirat(dir, name.c_str(), 0700) == 0; }

std::optional<ItemStatus> status_at(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

std::optional<std::int64_t> created_ns_at(int dir, const std::string& name) { return creation_ns_at(dir, name.c_str()); }

std::optional<std::string> read_small_file_at(int dir, const std::string& name, std::size_t max_bytes) {
    // O_NONBLOCK: a fifo put there must not hang the caller before it is seen to be no file.
    const UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > max_bytes)
        return std::nullopt;
    std::string text(max_bytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += size_t(n);
    }
    if (got > max_bytes) return std::nullopt;  // grown since it was looked at
    text.resize(got);
    return text;
}

int remove_entry_at(int dir, const std::string& name, bool folder) {
    return ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

}  // namespace salvadex
