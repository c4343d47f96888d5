#!/usr/bin/env bash
# Builds the Debian package salvadex_<version>_<arch>.deb into the project's folder and checks it
# with lintian (which must find no error). Install it afterwards with
#   apt-get install ./salvadex_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

bash scripts/install_missing.sh cmake ninja-build clang qt6-base-dev libgl1-mesa-dev \
  nlohmann-json3-dev dpkg-dev file lintian desktop-file-utils appstream

BUILD_DIR=${BUILD_DIR:-build-release}
# Debian's compiler and linker flags with all its hardening; the preprocessor's part goes with
# the compiler's, since CMake reads no CPPFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSALVADEX_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$BUILD_DIR" -j "$(nproc)"

out="$BUILD_DIR/package"
rm -f "$out"/salvadex_*.deb
cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$out"
deb=$(ls "$out"/salvadex_*.deb)
cp "$deb" .
deb=$(basename "$deb")

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/salvadex.desktop"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
echo "lintian $deb:"
lintian --fail-on error "$deb"
echo "Built ./$deb. Install it with: apt-get install ./$deb"
