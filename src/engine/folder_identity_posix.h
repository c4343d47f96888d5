// Folder identities on POSIX: device and inode, read from a folder's status.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "engine/folder_identity.h"

namespace salvadex {

static_assert(sizeof(dev_t) <= sizeof(FolderId::dev) && sizeof(ino_t) <= sizeof(FolderId::ino));

inline FolderId id_of(const struct stat& st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

}  // namespace salvadex
