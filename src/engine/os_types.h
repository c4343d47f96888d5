// What the system hands the engine, in the engine's own words: an open folder (borrowed as a
// FolderRef, owned as a UniqueFolder) and what one look at an item tells (ItemStatus). Each
// platform says what they are in its own header, which CMake chooses: os_types_posix.h or
// os_types_windows.h. Interfaces that both platforms implement take these words.
#pragma once

#include SALVADEX_OS_TYPES_HEADER
