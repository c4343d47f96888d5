#!/usr/bin/env bash
# Sets up, builds and starts Salvadex.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting with Qt's offscreen platform (the window is not visible)."
  export QT_QPA_PLATFORM=offscreen
fi
exec "${BUILD_DIR:-build}/src/app/salvadex"
