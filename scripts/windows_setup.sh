#!/usr/bin/env bash
# Installs what the Windows build needs, when missing: the mingw-w64 cross compiler (posix
# threads, for std::thread), wine, Xvfb, the host's Qt tools and a deb-src entry for bookworm,
# from which the Qt build takes Debian's own qt6-base source, and the fonts wine is given for the
# GUI tests (wine's own and DejaVu, Liberation; see scripts/windows_display.sh, which takes Symbola
# from its package without installing it), NSIS for the installer and xwininfo (x11-utils), with
# which the installer's test waits for the installed program's window.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  $SUDO tee /etc/apt/sources.list.d/salvadex-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $SUDO apt-get update
fi

# GoogleTest's sources and the header-only JSON library serve the cross build as they are.
bash scripts/install_missing.sh g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine fonts-wine xvfb \
  qt6-base-dev-tools dpkg-dev cmake ninja-build fonts-dejavu-core fonts-liberation nsis x11-utils \
  googletest nlohmann-json3-dev
