// When an item was made, as far as the file system can tell.
#pragma once

#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace salvadex {

// Nanoseconds since the epoch. The birth time where the file system keeps one; elsewhere
// (FAT over some drivers, older ext3, network shares) the last status change stands in: it is
// never earlier than the creation, so an old item may look new, which errs towards doing more
// work, never towards missing a change.
inline std::optional<int64_t> creation_ns(const struct statx& stx) {
    const auto ns = [](const statx_timestamp& t) { return int64_t(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; };
    if (stx.stx_mask & STATX_BTIME) return ns(stx.stx_btime);
    if (stx.stx_mask & STATX_CTIME) return ns(stx.stx_ctime);
    return std::nullopt;
}

// The same for the item at path (relative to dirfd), links not followed.
inline std::optional<int64_t> creation_ns_at(int dirfd, const char* path) {
    struct statx stx;
    if (::statx(dirfd, path, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &stx) != 0) return std::nullopt;
    return creation_ns(stx);
}

}  // namespace salvadex
