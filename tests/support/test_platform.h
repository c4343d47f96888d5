// What tests need from the operating system where POSIX and Windows differ: temporary folders,
// the environment and the C library's time zone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace salvadex::test {

// A new empty folder in the system's temporary folder, its name beginning with prefix. Aborts
// when none can be made: no test can run without it.
std::filesystem::path make_temp_folder(const std::string& prefix);

// Sets an environment variable of this process (nullopt removes it). With overwrite false an
// existing value stays.
void set_env(const char* name, const std::optional<std::string>& value, bool overwrite = true);

// Undoes what a test may have done to make a folder or the files in it unwritable, so the folder
// can be removed; best effort.
void make_removable(const std::filesystem::path& folder);

// Why tests cannot set the C library's local time freely here (a POSIX TZ rule or a tz database
// name, with its daylight-saving dates, and dates before 1970); nullptr where they can.
const char* local_time_limits();

// Has the C library read TZ again.
void reload_time_zone();

// The threads of this process; 0 when that cannot be told.
size_t thread_count();

// True when the program runs under wine, whose differences from Windows some tests must name.
bool under_wine();

}  // namespace salvadex::test
