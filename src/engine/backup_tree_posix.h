// The POSIX side of acting inside a backup folder (backup_tree.h): opens confined to a folder
// descriptor, by openat2 where the kernel has it and name by name with O_NOFOLLOW where not, and
// the owner's permission bits.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "engine/backup_tree.h"

namespace salvadex {

// Opens rel (names separated by '/'; "" is dir itself) below the open folder dir with `flags`,
// never following a link in any component, the last one included, and never leaving dir.
// Returns -1 with errno set on failure: ELOOP or ENOTDIR where a link or a file stands in the way.
int open_beneath(int dir, std::string_view rel, int flags);

// Test seam: false makes open_beneath take the name-by-name route that kernels without openat2
// take. Returns the previous setting.
bool use_openat2(bool enabled);

// Sets the permission bits of the folder the descriptor holds (a descriptor opened for its path
// alone too, which needs search permission on the folder). Returns 0 or the error.
int set_folder_mode(int folder, mode_t mode);

// Sets the access and modification times of the folder the descriptor holds (a descriptor
// opened for its path alone too), whatever the folder itself lets us do. Returns 0 or the error.
int set_folder_times(int folder, const timespec times[2]);

// Sets the permission bits of the entry `name` of the open folder parent, never through a link
// standing there (refused: EOPNOTSUPP), whatever the entry itself lets us do. Returns 0 or the error.
int set_folder_mode_at(int parent, const std::string& name, mode_t mode);

// Gives the owner the permission bits `bits` on the open folder when it lacks them and this
// process owns it (ensure_owner_can_write gives write and search). Best effort. grant_owner_at
// does the same for the folder `name` of parent, which we may be unable to search or read.
void grant_owner(int folder, mode_t bits);
void grant_owner_at(int parent, const std::string& name, mode_t bits);

}  // namespace salvadex
