// The hot path of every pass: one file in, one file out, with as few system calls as the job
// allows. The copy goes to a short temporary name beside dst and is renamed over it only when
// complete, so a failure (full disk, unreadable source) never harms an existing good copy.
#include "engine/copy_file.h"
#include "engine/backup_records.h"
#include "engine/copy_file_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "engine/folder_entry.h"
#include "engine/pass_support.h"
#include "engine/tree_walk.h"

namespace salvadex {

BackupError os_error(int err, const std::string& path) {
    return BackupError(std::string(std::strerror(err)) + ": '" + path + "'", err);
}

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int64_t mtime_ns(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec; }

const DestinationAbilities kStrict{};

const DestinationAbilities& abilities_of(const CopyCache* cache) { return cache ? cache->abilities : kStrict; }

bool same_copy(const struct stat& s, const struct stat& d, const DestinationAbilities& can) {
    return (s.st_mode & S_IFMT) == (d.st_mode & S_IFMT) && s.st_size == d.st_size &&
           can.same_time(mtime_ns(s), mtime_ns(d)) &&
           (!can.keeps_mode || S_ISLNK(s.st_mode) || (s.st_mode & 07777) == (d.st_mode & 07777));
}

bool reflink_refused(int err) { return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == ENOSYS; }

bool write_side_error(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS; }

// Copies bytes [at, at + len) of in to the same place in out.
int copy_range(int in, int out, off_t at, off_t len, bool& read_side) {
    thread_local std::vector<char> buffer(256 * 1024);
    off_t in_off = at, out_off = at;
    bool kernel_copy = true;
    while (len > 0) {
        if (kernel_copy) {
            const ssize_t n = ::copy_file_range(in, &in_off, out, &out_off, size_t(len), 0);
            if (n > 0) {
                len -= n;
                continue;
            }
            if (n == 0) return 0;  // the source shrank meanwhile
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM ||
                errno == ETXTBSY) {
                kernel_copy = false;
                continue;
            }
            read_side = !write_side_error(errno);
            return errno;
        }
        const ssize_t n = ::pread(in, buffer.data(), size_t(std::min<off_t>(len, off_t(buffer.size()))), in_off);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            read_side = true;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buffer.data() + done, size_t(n - done), out_off);
            if (w < 0) {
                if (errno == EINTR) continue;
                read_side = false;
                return errno;
            }
            done += w;
            out_off += w;
        }
        in_off += n;
        len -= n;
    }
    return 0;
}

// A file with holes is copied extent by extent, so that the copy keeps its holes: a sparse disk
// image must not take its whole size in every backup folder. -1: holes cannot be told here.
int copy_sparse(int in, int out, off_t size, bool& read_side) {
    off_t pos = 0;
    while (pos < size) {
        const off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            return pos == 0 ? -1 : (read_side = true, errno);
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        if (const int err = copy_range(in, out, data, hole - data, read_side)) return err;
        pos = hole;
    }
    if (::ftruncate(out, size) != 0) {
        read_side = false;
        return errno;
    }
    return 0;
}

// Copies the whole content of in to out. Returns 0 or the errno of the failure; *read_side
// tells whether the source (true) or the target (false) failed.
// try_reflink is cleared when the file system refuses reflinks altogether.
int copy_content(int in, int out, const struct stat& st, bool& read_side, bool& try_reflink) {
    const off_t size = st.st_size;
    if (size == 0) return 0;
#ifdef __linux__
    // Same file system with reflinks (btrfs, XFS): share the blocks, copy nothing.
    if (try_reflink) {
        if (::ioctl(out, FICLONE, in) == 0) return 0;
        if (reflink_refused(errno)) try_reflink = false;
    }
#endif
    if (off_t(st.st_blocks) * 512 < size) {
        const int err = copy_sparse(in, out, size, read_side);
        if (err >= 0) return err;
    }
    return copy_range(in, out, 0, size, read_side);
}

// Makes an entry beside dst under a free temporary name: in dst.dir, or in dst.path's folder
// for AT_FDCWD. make(name) makes it (name relative to dst.dir) and returns >= 0, or -1 with errno
// set; a name taken already is tried again with another. Returns make's result; tmp gets the name.
template <class Make>
int make_temp_entry(const CopyEnd& dst, std::string& tmp, Make make) {
    const std::string folder = dst.dir == AT_FDCWD ? folder_of(dst.path) : std::string();
    for (int attempt = 0;; ++attempt) {
        const std::string name = new_program_temporary_name();
        tmp = folder.empty() ? name : join_path(folder, name);
        const int made = make(tmp.c_str());
        if (made >= 0 || errno != EEXIST || attempt > 100) return made;
    }
}

// Creates the temporary file beside dst. Returns the descriptor (or -1 with errno set) and the
// name it has relative to dst.dir.
int create_temp(const CopyEnd& dst, std::string& tmp) {
    return make_temp_entry(dst, tmp, [&](const char* name) {
        return ::openat(dst.dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    });
}

// Renames the finished temporary entry tmp to dst, over what stands there unless the cache keeps
// it. 0, or the system's error.
int put_in_place(const CopyEnd& dst, const std::string& tmp, const CopyCache* cache) {
    if (cache && cache->keep_existing) return move_entry_at(dst.dir, tmp, dst.dir, dst.name, false);
    return ::renameat(dst.dir, tmp.c_str(), dst.dir, dst.name) == 0 ? 0 : errno;
}

// Notes in the cache what a copy at dst of the source file st stands for in a listing of what a
// run saw (seen_key, change_stamp).
void note_seen(CopyCache* cache, const CopyEnd& dst, const struct stat& st) {
    if (!cache) return;
    cache->last_stamp = change_stamp(st);
    cache->last_key = seen_key(path_hash(cache->folder_hash, dst.name), item_size(st), item_mtime_ns(st));
}

CopyOutcome copy_regular(const CopyEnd& src, const CopyEnd& dst, bool skip_unchanged,
                         const struct stat* dst_seen, CopyCache* cache) {
    // O_NONBLOCK: should the entry turn into a FIFO after it was looked at, opening must not hang.
    const int in = ::openat(src.dir, src.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) throw os_error(errno, src.path).on(ErrorSide::source);
    struct stat st;
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        throw os_error(err, src.path).on(ErrorSide::source);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        return CopyOutcome::special_skipped;
    }
    note_seen(cache, dst, st);  // the file as it is copied
    // The target was looked at before the source was opened; a source that changed in between
    // gets a fresh look rather than being taken for unchanged.
    if (skip_unchanged && dst_seen && same_copy(st, *dst_seen, abilities_of(cache))) {
        ::close(in);
        return CopyOutcome::unchanged;
    }

    std::string tmp;
    const int out = create_temp(dst, tmp);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        throw os_error(err, dst.path).on(ErrorSide::backup);
    }

    bool read_side = false;
    bool try_reflink = !(cache && cache->reflink_unsupported);
    int err = copy_content(in, out, st, read_side, try_reflink);
    if (cache && !try_reflink) cache->reflink_unsupported = true;
    const std::string* culprit = read_side ? &src.path : &dst.path;
    ::close(in);

    const mode_t mode = st.st_mode & 07777;
    // Where permission bits cannot be kept, failing to set them is no failure of the copy.
    if (err == 0 && mode != 0600 && ::fchmod(out, mode) != 0 && abilities_of(cache).keeps_mode)
        err = errno, culprit = &dst.path;
    if (err == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) err = errno, culprit = &dst.path;
    }
    if (::close(out) != 0 && err == 0) err = errno, culprit = &dst.path;
    if (err == 0 && (err = put_in_place(dst, tmp, cache)) != 0) culprit = &dst.path;
    if (err != 0) {
        const int saved = errno;
        ::unlinkat(dst.dir, tmp.c_str(), 0);
        errno = saved;
        throw os_error(err, *culprit).on(culprit == &src.path ? ErrorSide::source : ErrorSide::backup);
    }
    return CopyOutcome::copied;
}

CopyOutcome copy_symlink(const CopyEnd& src, const CopyEnd& dst, const struct stat& st, FileGuard& guard,
                         bool skip_unchanged, CopyCache* cache) {
    std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(src.dir, src.name, target.data(), target.size());
        if (n < 0) throw os_error(errno, src.path).on(ErrorSide::source);
        if (size_t(n) < target.size()) {
            target.resize(size_t(n));
            break;
        }
        target.resize(target.size() * 2);  // the link grew since it was looked at
    }

    if (skip_unchanged) {
        struct stat dt;
        if (::fstatat(dst.dir, dst.name, &dt, AT_SYMLINK_NOFOLLOW) == 0 && same_copy(st, dt, abilities_of(cache)) &&
            dt.st_size == ssize_t(target.size())) {
            std::string there(target.size() + 1, '\0');
            if (::readlinkat(dst.dir, dst.name, there.data(), there.size()) == ssize_t(target.size()) &&
                there.compare(0, target.size(), target) == 0)
                return CopyOutcome::unchanged;
        }
    }

    // Only a write takes the lock: a copy found unchanged was never at risk.
    auto lock = guard.lock_entry(dst.dir, dst.name);
    std::string tmp;
    if (make_temp_entry(dst, tmp, [&](const char* name) { return ::symlinkat(target.c_str(), dst.dir, name); }) != 0)
        throw os_error(errno, dst.path).on(ErrorSide::backup);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    int err = 0;
    if (::utimensat(dst.dir, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
    if (err == 0) err = put_in_place(dst, tmp, cache);
    if (err != 0) {
        const int saved = errno;
        ::unlinkat(dst.dir, tmp.c_str(), 0);
        errno = saved;
        throw os_error(err, dst.path).on(ErrorSide::backup);
    }
    return CopyOutcome::copied;
}

}  // namespace

namespace {

// True when the permission bits alone say that this process can read the file: it owns it and
// has the owner's read bit, or it is root and either owns it likewise or everyone may read it
// (root squashed on a network share is an ordinary user). Anything else is left to open().
bool surely_readable(const struct stat& st, CopyCache* cache) {
    uid_t euid;
    if (cache) {
        if (!cache->euid_known) cache->euid = ::geteuid(), cache->euid_known = true;
        euid = cache->euid;
    } else {
        euid = ::geteuid();
    }
    if (st.st_uid == euid && (st.st_mode & S_IRUSR)) return true;
    return euid == 0 && (st.st_mode & S_IROTH);
}

// Errors of a share that say no file of this run can be shared that way (another device, a file
// system or a permission that refuses it); any other refusal is the file's own (EMLINK).
bool share_refused_for_all(int err) {
    return err == EXDEV || err == EPERM || err == EOPNOTSUPP || err == ENOTTY || err == ENOSYS || err == EINVAL ||
           err == EACCES;
}

// A clone of the previous copy `prev` (open) as a new file under a temporary name, given the
// source's bits and times, renamed to dst. Returns 0 or the error; nothing is left behind.
int clone_previous(int prev, const CopyEnd& dst, const struct stat& st, const DestinationAbilities& can) {
    std::string tmp;
    const int out = create_temp(dst, tmp);
    if (out < 0) return errno;
    int err = 0;
#ifdef __linux__
    if (::ioctl(out, FICLONE, prev) != 0) err = errno;
#else
    (void)prev;
    err = EOPNOTSUPP;
#endif
    const mode_t mode = st.st_mode & 07777;
    if (err == 0 && mode != 0600 && ::fchmod(out, mode) != 0 && can.keeps_mode) err = errno;
    if (err == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) err = errno;
    }
    if (::close(out) != 0 && err == 0) err = errno;
    if (err == 0 && ::renameat(dst.dir, tmp.c_str(), dst.dir, dst.name) != 0) err = errno;
    if (err != 0) ::unlinkat(dst.dir, tmp.c_str(), 0);
    return err;
}

// A second name at dst for the previous copy `name` of folder prev. Straight at dst where nothing
// stands there; else under a temporary name renamed over what is there. Returns 0 or the error.
int link_previous(int prev, const CopyEnd& dst, bool dst_free) {
    if (dst_free) {
        if (::linkat(prev, dst.name, dst.dir, dst.name, 0) == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    std::string tmp;
    if (make_temp_entry(dst, tmp, [&](const char* name) { return ::linkat(prev, dst.name, dst.dir, name, 0); }) != 0)
        return errno;
    if (::renameat(dst.dir, tmp.c_str(), dst.dir, dst.name) == 0) return 0;
    const int err = errno;
    ::unlinkat(dst.dir, tmp.c_str(), 0);
    return err;
}

// Takes the regular file st (the source as just seen) from the previous backup folder when its
// copy there passes the quick check: true when dst now holds it. A refused share is noted in the
// cache (the caller then copies from the source); one that no later file could get either ends
// sharing for the run.
bool share_previous(const CopyEnd& dst, const struct stat& st, const struct stat* dst_seen, CopyCache& cache) {
    const DestinationAbilities& can = cache.abilities;
    struct stat pt;
    if (::fstatat(cache.previous, dst.name, &pt, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(pt.st_mode) ||
        !same_copy(st, pt, can) || seen_otherwise(cache.seen_previous, cache.last_key, cache.last_stamp))
        return false;
    // dst is that very file already (a run cut off after sharing it, its copy found to differ
    // from the source by no more than the previous copy does).
    if (dst_seen && dst_seen->st_dev == pt.st_dev && dst_seen->st_ino == pt.st_ino) return true;
    int err;
    if (can.share == ShareKind::clone) {
        if (st.st_size == 0) return false;  // nothing to share; a copy writes no block either
        const int prev = ::openat(cache.previous, dst.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (prev < 0) {
            err = errno;
        } else {
            struct stat opened;
            // The entry looked at is the one opened: a file put there since is not shared.
            err = ::fstat(prev, &opened) != 0 ? errno
                  : (opened.st_ino != pt.st_ino || opened.st_dev != pt.st_dev) ? ESTALE
                                                                             : clone_previous(prev, dst, st, can);
            ::close(prev);
        }
    } else {
        err = link_previous(cache.previous, dst, dst_seen == nullptr);
    }
    if (err == 0) return true;
    if (cache.share_error == 0) {
        cache.share_error = err;
        cache.share_error_path = dst.path;
    }
    if (share_refused_for_all(err)) cache.abilities.share = ShareKind::copy;
    return false;
}

}  // namespace

CopyOutcome copy_keeping_times(const std::string& src, const std::string& dst, FileGuard& guard,
                               bool skip_unchanged) {
    return copy_keeping_times_at({AT_FDCWD, src.c_str(), src}, {AT_FDCWD, dst.c_str(), dst}, guard,
                                 skip_unchanged, false, nullptr);
}

CopyOutcome copy_keeping_times_at(const CopyEnd& src, const CopyEnd& dst, FileGuard& guard,
                                  bool skip_unchanged, bool dst_absent, CopyCache* cache,
                                  const ItemStatus* src_looked, int src_err) {
    if (cache) cache->last_stamp = 0;  // set again below for a regular file
    // One look tells the kind before anything is opened: a FIFO or device is never opened.
    if (src_err != 0) throw os_error(src_err, src.path).on(ErrorSide::source);
    struct stat st;
    if (src_looked) st = *src_looked;
    else if (::fstatat(src.dir, src.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw os_error(errno, src.path).on(ErrorSide::source);
    if (S_ISLNK(st.st_mode)) return copy_symlink(src, dst, st, guard, skip_unchanged, cache);
    if (!S_ISREG(st.st_mode)) return CopyOutcome::special_skipped;
    note_seen(cache, dst, st);

    // An unchanged copy costs two looks and no open: the target is compared with the source as
    // just seen. A source we may not be able to read is still opened, so that it fails the run
    // as it would when copied. Only a write takes the lock: a copy found unchanged was never at
    // risk, and a mirror copy renamed over it meanwhile is as new as the source.
    struct stat dt;
    const bool dst_seen = skip_unchanged && !dst_absent && ::fstatat(dst.dir, dst.name, &dt, AT_SYMLINK_NOFOLLOW) == 0;
    const bool seen_changed = cache && dst_seen && seen_otherwise(cache->seen_here, cache->last_key, cache->last_stamp);
    if (dst_seen && !seen_changed && same_copy(st, dt, abilities_of(cache)) && surely_readable(st, cache))
        return CopyOutcome::unchanged;
    auto lock = guard.lock_entry(dst.dir, dst.name);
    // A source that may be unreadable is copied, so that it fails as it would in any pass.
    if (cache && cache->previous != kNoFolder && cache->abilities.share != ShareKind::copy &&
        surely_readable(st, cache) && share_previous(dst, st, dst_seen ? &dt : nullptr, *cache))
        return CopyOutcome::copied;
    // A copy whose source changed behind its size and time is written anew, whatever they say.
    return copy_regular(src, dst, skip_unchanged && !seen_changed, dst_seen ? &dt : nullptr, cache);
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
