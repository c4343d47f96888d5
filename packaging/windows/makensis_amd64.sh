#!/bin/sh
# makensis making a 64-bit installer: Debian's makes 32-bit ones unless told the target, and CPack
# cannot pass an option holding a space (CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS splits it).
exec makensis "-XTarget amd64-unicode" "$@"
