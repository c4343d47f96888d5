#!/usr/bin/env bash
# Renders the hicolor PNGs and the packed icon.ico from the SVG. Run by hand after changing the
# drawing (needs Debian's librsvg2-bin and icoutils); the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
svg=hicolor/scalable/apps/salvadex.svg
pngs=()
for s in 16 32 48 64 128 256; do
  mkdir -p "hicolor/${s}x${s}/apps"
  rsvg-convert -w "$s" -h "$s" "$svg" -o "hicolor/${s}x${s}/apps/salvadex.png"
  pngs+=("hicolor/${s}x${s}/apps/salvadex.png")
done
# The 256 px image is stored as PNG inside the ICO, as Windows expects for that size.
icotool -c -o ../icon.ico "${pngs[@]:0:5}" -r "${pngs[5]}"
