#!/usr/bin/env bash
# Installs the Debian packages the build needs (only when some are missing), then configures
# and builds into build/. Sourced by run.sh and test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev qt6-base-dev qt6-qpa-plugins
  libgl1-mesa-dev nlohmann-json3-dev libgtest-dev fonts-noto-color-emoji fonts-dejavu-core
  rsync time btrfs-progs e2fsprogs util-linux ntfs-3g xfsprogs dosfstools exfatprogs exfat-fuse fusefat xvfb trayer libxcb1-dev libglib2.0-bin)
# A monochrome emoji font beside the colour one, as on many desktops: the window must still draw
# its emoji in colour.
PACKAGES+=(fonts-symbola)
# The tray menu read over the accessibility bus: the buses, a screen reader's client library and
# a mouse to open the menu with.
PACKAGES+=(dbus-daemon at-spi2-core python3-pyatspi xdotool)

# The Debian package's test builds, unpacks and checks a .deb.
PACKAGES+=(dpkg-dev file lintian desktop-file-utils appstream)
bash scripts/install_missing.sh "${PACKAGES[@]}"

BUILD_DIR=${BUILD_DIR:-build}
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSALVADEX_WERROR=$WERROR
cmake --build "$BUILD_DIR" -j "$(nproc)"
