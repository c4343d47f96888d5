// What the scan tests need from the system where POSIX and Windows differ: item times, the bits
// a copy keeps, links, and folders that cannot be listed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace salvadex::test {

// Sets the last write time of the item at path (nanoseconds since 1970).
void set_mtime_ns(const std::string& path, int64_t ns);

// Gives the item at path kept bits that a new item does not have (POSIX: permission bits;
// Windows: attributes such as hidden and read-only) and returns what a scan should show for it.
// nullopt, with why set, when this system does not keep them.
std::optional<uint16_t> set_distinct_bits(const std::string& path, std::string& why);

// What a scan should show for a new file's kept bits (made with the default permissions).
uint16_t new_file_bits(const std::string& path);

// Makes a link at `link` to the folder target; "" when made, else why not.
std::string make_folder_link(const std::string& link, const std::string& target);

// Runs fn while the folder `blocked` cannot be opened or listed by it, and returns what fn
// returned; nullopt, with why set, where this cannot be arranged. fn may run in another process
// (POSIX: a child that gave up root), so it reports through its text only.
std::optional<std::string> with_unlistable(const std::string& blocked, const std::function<std::string()>& fn,
                                           std::string& why);

// The error a scan reports for a start folder that does not exist (in an existing folder).
int missing_error();

}  // namespace salvadex::test
