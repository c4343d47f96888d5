#!/usr/bin/env bash
# Builds the Windows change notifier's smoke program with mingw-w64 and runs it under wine, in a
# wine prefix of its own that goes afterwards. mirror_tests.exe (scripts/windows.sh) tries the
# notifier through the test suite; this program adds a handler kept busy while thousands of
# changes pile up, and the watched folder renamed (on Windows only).
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in x86_64-w64-mingw32-g++-posix wine; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (g++-mingw-w64-x86-64-posix, wine64)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Werror -static -Isrc \
  tests/windows/rdcw_notifier_smoke.cpp src/mirror/rdcw_notifier_windows.cpp src/mirror/rdcw_translator.cpp src/mirror/notifier_thread.cpp \
  -o "$work/rdcw_notifier_smoke.exe"
WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wine "$work/rdcw_notifier_smoke.exe"
