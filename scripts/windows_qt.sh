#!/usr/bin/env bash
# Builds Qt 6 (qtbase: Core, Gui, Widgets, the windows platform plugin; static, release) for
# x86_64-w64-mingw32 from Debian's own qt6-base source package, with the host's Qt tools, and
# caches the installed tree under ~/.cache keyed by the Qt version, the compiler version and the
# configure options. Prints the install prefix on its last line. Sourced or run by windows.sh.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

QT_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools | sed 's/+.*//')
GCC_VERSION=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
CONFIGURE_OPTS=(-release -static -static-runtime -xplatform win32-g++ -qt-host-path /usr
  -nomake examples -nomake tests
  -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion
  -no-dbus -opengl no -no-icu -no-glib -no-zstd -no-pkg-config
  -no-feature-sql -no-feature-network -no-feature-testlib -no-feature-printsupport
  -no-feature-concurrent -no-feature-xml -no-feature-tabletevent)
KEY=$(printf '%s\n' "$QT_VERSION" "$GCC_VERSION" "${CONFIGURE_OPTS[@]}" "$(cat "$ROOT/cmake/mingw-w64-x86_64.cmake")" |
  sha256sum | cut -c1-16)
CACHE=${SALVADEX_QT_CACHE:-$HOME/.cache/salvadex-qt-mingw}
PREFIX="$CACHE/qt-$QT_VERSION-gcc-$GCC_VERSION-$KEY"

if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/salvadex-qt-build.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
# dpkg-source applies Debian's patches on unpacking.
apt-get source --download-only "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)" >&2
dpkg-source -x qt6-base_*.dsc src >&2
rm -rf "$PREFIX"
mkdir -p build
cd build
../src/configure -prefix "$PREFIX" "${CONFIGURE_OPTS[@]}" -- \
  -G Ninja -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >&2
cmake --build . --parallel "$(nproc)" >&2
cmake --install . >&2
touch "$PREFIX/.complete"
echo "$PREFIX"
