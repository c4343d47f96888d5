// The reproducible trees the benchmark works on: the same seed gives the same names, sizes,
// bytes and times on every machine.
#pragma once

#include <cstdint>
#include <string>

namespace salvadex::bench {

// FOLDERS folders two levels deep (about sqrt(FOLDERS) at the top), FILES files of MIN..MAX
// bytes spread over them at random, and BIG_FILES files of BIG_MIB MiB.
int make_tree(const std::string& dir, long files, long folders, uint64_t min_bytes, uint64_t max_bytes,
              long big_files, uint64_t big_mib, uint64_t seed);

// About 30,000 files as a real home folder has them: odd names (spaces, accents, emoji, a
// leading dash, shell characters, newlines, names of 250 to 255 bytes), chains of folders 30 to
// 45 levels deep, symbolic links to files, to folders and to nothing, many tiny files, some of
// 100 KiB to 1 MiB and one of 64 MiB.
int make_mixed_tree(const std::string& dir, uint64_t seed);

}  // namespace salvadex::bench
