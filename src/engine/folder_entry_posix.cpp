#include "engine/folder_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>

#include "engine/backup_tree_posix.h"
#include "engine/creation_time.h"

namespace salvadex {

int last_system_error() { return errno; }

bool is_missing_error(int err) { return err == ENOENT; }

bool is_not_folder_error(int err) { return err == ENOTDIR; }

// Linux says ENOTEMPTY, other systems EEXIST.
bool is_not_empty_error(int err) { return err == ENOTEMPTY || err == EEXIST; }

int missing_error() { return ENOENT; }

int already_exists_error() { return EEXIST; }

int folder_in_the_way_error() { return EISDIR; }

int not_folder_error() { return ENOTDIR; }

bool is_permission_error(int err) {
    return err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY || err == EROFS;
}

bool make_new_folder_at(int dir, const std::string& name) { return ::mkdirat(dir, name.c_str(), 0700) == 0; }

std::optional<ItemStatus> status_at(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

std::optional<ItemStatus> exact_status_at(int dir, const std::string& name) { return status_at(dir, name); }

UniqueFolder open_exact_folder_beneath(int dir, std::string_view rel) { return open_folder_beneath(dir, rel); }

std::optional<std::int64_t> created_ns_at(int dir, const std::string& name) { return creation_ns_at(dir, name.c_str()); }

namespace {

// Reads the open file fd from where it stands to its end, or to `limit` bytes, into room first
// set aside for `expected` bytes and grown only as the file turns out longer. nullopt when a read
// fails.
std::optional<std::string> read_up_to(int fd, size_t expected, size_t limit) {
    std::string text(std::min(expected, limit), '\0');
    size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() >= limit) break;
            text.resize(std::min(std::max<size_t>(text.size() * 2, 4096), limit));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += size_t(n);
    }
    text.resize(got);
    return text;
}

// The regular file `name` of dir, open for reading, never through a link, with its status.
UniqueFd open_regular_at(int dir, const std::string& name, struct stat& st) {
    // O_NONBLOCK: a fifo put there must not hang the caller before it is seen to be no file.
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
    return fd;
}

}  // namespace

std::optional<std::string> read_small_file_at(int dir, const std::string& name, std::size_t max_bytes) {
    struct stat st;
    const UniqueFd fd = open_regular_at(dir, name, st);
    if (!fd || std::uint64_t(st.st_size) > max_bytes) return std::nullopt;
    // One byte past the limit tells a file that grew beyond it since it was looked at.
    std::optional<std::string> text = read_up_to(fd.get(), size_t(st.st_size) + 1, max_bytes + 1);
    if (text && text->size() > max_bytes) return std::nullopt;
    return text;
}

std::optional<std::string> read_file_head_at(int dir, const std::string& name, std::size_t max_bytes) {
    struct stat st;
    const UniqueFd fd = open_regular_at(dir, name, st);
    if (!fd) return std::nullopt;
    return read_up_to(fd.get(), max_bytes, max_bytes);
}

int remove_entry_at(int dir, const std::string& name, bool folder) {
    return ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

int unlink_file_at(int dir, const std::string& name) { return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno; }

DeletionAllowance::~DeletionAllowance() = default;

DeletionAllowance allow_deletion_at(int, const std::string&) { return {}; }

int move_entry_at(int from_dir, const std::string& from, int to_dir, const std::string& to, bool replace) {
    if (replace) return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: look first.
    struct stat st;
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

int rename_entry_at(int dir, const std::string& from, const std::string& to, bool replace) {
    return move_entry_at(dir, from, dir, to, replace);
}

int write_new_file_at(int dir, const std::string& name, std::initializer_list<std::string_view> pieces) {
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int err = 0;
    for (const std::string_view bytes : pieces) {
        for (size_t done = 0; done < bytes.size() && err == 0;) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR) err = errno;
            if (n > 0) done += size_t(n);
        }
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) ::unlinkat(dir, name.c_str(), 0);
    return err;
}

UniqueFd open_folder_to_empty(int dir, const std::string& name) {
    constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir, name.c_str(), kListFlags);
    if (fd < 0 && errno == EACCES) {
        grant_owner_at(dir, name, S_IRWXU);
        fd = ::openat(dir, name.c_str(), kListFlags);
    }
    return UniqueFd(fd);
}

}  // namespace salvadex
