// The hot path of every pass: one file in, one file out, with as few system calls as the job
// allows. The copy goes to a short temporary name beside dst and is renamed over it only when
// complete, so a failure (full disk, unreadable source) never harms an existing good copy.
#include "engine/copy_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "engine/tree_walk.h"

namespace salvadex {

BackupError os_error(int err, const std::string& path) {
    return BackupError(std::string(std::strerror(err)) + ": '" + path + "'");
}

namespace {

// Removes a half-written temporary file; the error that matters is the one already caught.
void discard(const std::string& tmp) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A short name so that the temporary fits even when dst's own name takes all 255 bytes.
std::string temp_template(const std::string& dst) {
    return join_path(folder_of(dst), ".salvadex-XXXXXX.tmp");
}

bool same_copy(const struct stat& s, const struct stat& d) {
    return (s.st_mode & S_IFMT) == (d.st_mode & S_IFMT) && s.st_size == d.st_size &&
           s.st_mtim.tv_sec == d.st_mtim.tv_sec && s.st_mtim.tv_nsec == d.st_mtim.tv_nsec &&
           (s.st_mode & 07777) == (d.st_mode & 07777);
}

// Copies the whole content of in to out. Returns 0 or the errno of the failure; *read_side
// tells whether the source (true) or the target (false) failed.
int copy_content(int in, int out, off_t size, bool& read_side) {
    if (size > 0) {
#ifdef __linux__
        // Same file system with reflinks (btrfs, XFS): share the blocks, copy nothing.
        if (::ioctl(out, FICLONE, in) == 0) return 0;
        // In-kernel copy; falls back to read/write where it is not supported.
        off_t left = size;
        bool kernel_copy = true;
        while (left > 0) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
            if (n > 0) {
                left -= n;
                continue;
            }
            if (n == 0) return 0;  // the source shrank meanwhile: what was there is copied
            if (errno == EINTR) continue;
            if (left == size && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                                 errno == EOPNOTSUPP || errno == EPERM || errno == ETXTBSY)) {
                kernel_copy = false;
                break;
            }
            // Tell a read failure from a write failure the way read/write would.
            const int err = errno;
            read_side = !(err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS);
            return err;
        }
        if (kernel_copy) return 0;
#endif
    }
    thread_local std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            read_side = true;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                read_side = false;
                return errno;
            }
            done += w;
        }
    }
}

CopyOutcome copy_regular(const std::string& src, const std::string& dst, FileGuard& guard,
                         bool skip_unchanged) {
    // O_NONBLOCK: should the entry turn into a FIFO after it was listed, opening must not hang.
    const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) throw os_error(errno, src);
    struct stat st;
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        throw os_error(err, src);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        return CopyOutcome::special_skipped;
    }

    auto lock = guard.lock(dst);
    if (skip_unchanged) {
        struct stat dt;
        if (::lstat(dst.c_str(), &dt) == 0 && same_copy(st, dt)) {
            ::close(in);
            return CopyOutcome::unchanged;
        }
    }

    std::string tmp = temp_template(dst);
    const int out = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        throw os_error(err, dst);
    }

    bool read_side = false;
    int err = copy_content(in, out, st.st_size, read_side);
    const std::string* culprit = read_side ? &src : &dst;
    ::close(in);

    const mode_t mode = st.st_mode & 07777;
    if (err == 0 && mode != 0600 && ::fchmod(out, mode) != 0) err = errno, culprit = &dst;
    if (err == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) err = errno, culprit = &dst;
    }
    if (::close(out) != 0 && err == 0) err = errno, culprit = &dst;
    if (err == 0 && ::rename(tmp.c_str(), dst.c_str()) != 0) err = errno, culprit = &dst;
    if (err != 0) {
        discard(tmp);
        throw os_error(err, *culprit);
    }
    return CopyOutcome::copied;
}

CopyOutcome copy_symlink(const std::string& src, const std::string& dst, const struct stat& st,
                         FileGuard& guard, bool skip_unchanged) {
    std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
        if (n < 0) throw os_error(errno, src);
        if (size_t(n) < target.size()) {
            target.resize(size_t(n));
            break;
        }
        target.resize(target.size() * 2);  // the link grew since lstat
    }

    auto lock = guard.lock(dst);
    if (skip_unchanged) {
        struct stat dt;
        if (::lstat(dst.c_str(), &dt) == 0 && same_copy(st, dt)) return CopyOutcome::unchanged;
    }

    thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string dir = folder_of(dst);
    std::string tmp;
    for (int attempt = 0;; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, ".salvadex-%012llx.tmp",
                      static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
        tmp = join_path(dir, name);
        if (::symlink(target.c_str(), tmp.c_str()) == 0) break;
        if (errno != EEXIST || attempt > 100) throw os_error(errno, dst);
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    int err = 0;
    if (::utimensat(AT_FDCWD, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), dst.c_str()) != 0) err = errno;
    if (err != 0) {
        discard(tmp);
        throw os_error(err, dst);
    }
    return CopyOutcome::copied;
}

}  // namespace

CopyOutcome copy_keeping_times(const std::string& src, const std::string& dst, FileGuard& guard,
                               bool skip_unchanged) {
    // One lstat tells the kind before anything is opened: a FIFO or device is never opened.
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) throw os_error(errno, src);
    if (S_ISLNK(st.st_mode)) return copy_symlink(src, dst, st, guard, skip_unchanged);
    if (!S_ISREG(st.st_mode)) return CopyOutcome::special_skipped;
    return copy_regular(src, dst, guard, skip_unchanged);
}

void make_dirs(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    int err = errno;
    if (err == ENOENT) {
        const std::string parent = folder_of(path);
        if (parent != path && parent != "." && parent != "/") {
            make_dirs(parent);
            if (::mkdir(path.c_str(), 0777) == 0) return;
            err = errno;
        }
    }
    if (err == EEXIST) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    }
    throw os_error(err, path);
}

}  // namespace salvadex
