#!/usr/bin/env bash
# The Windows build: installs what is missing, builds (or takes from the cache) a static Qt for
# Windows, cross-builds into build-windows/ with mingw-w64 and runs the Windows tests under wine.
# So far only the ported parts build (configuring lists what is not ported yet).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/windows_setup.sh

# Built once (about 15 minutes on two cores), then taken from ~/.cache.
QT_PREFIX=$(bash scripts/windows_qt.sh | tail -n 1)

BUILD_DIR=build-windows
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$QT_PREFIX" -DQT_HOST_PATH=/usr -DSALVADEX_WERROR=$WERROR
cmake --build "$BUILD_DIR" -j "$(nproc)"

# A wine prefix of our own, made once; nothing of the user's ~/.wine is touched.
source scripts/windows_display.sh
export WINEPREFIX="$PWD/$BUILD_DIR/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_fontconfig "$BUILD_DIR"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wine_prefix_fonts "$WINEPREFIX"
wine_prefix_settings "$WINEPREFIX"
# Most Qt tests draw through the offscreen platform; the ones that show a real window get this
# display (and only they: the others run without one).
start_test_display
unset DISPLAY
status=0
(cd "$BUILD_DIR" && ctest --output-on-failure --timeout 300) || status=$?
# ctest shows one line per test program: what was skipped or left out, and why, is listed here.
awk '/: Skipped$/ { getline why; next }
     /^\[  SKIPPED \] [^ ]+ \(/ { print "skipped " $4 ": " why }
     /^\[   NOTE   \]/ { sub(/^\[   NOTE   \] /, ""); print "note: " $0 }' \
  "$BUILD_DIR/Testing/Temporary/LastTest.log" || true
wineserver -k 2>/dev/null || true
exit $status
