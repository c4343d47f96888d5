// What a copy on Windows keeps and says, beyond the shared interface (copy_file.h).
#pragma once

#include <windows.h>

namespace salvadex {

// The attributes a copy keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Why a reparse point is passed over, for the caller's log line.
constexpr const char* kReparsePointSkipped = "collegamento o junction (reparse point): non viene copiato";

}  // namespace salvadex
