# Sourced by scripts/windows.sh: what the Windows GUI tests need to show a real window under wine,
# namely fonts wine measures sanely and an X server of their own.
#
# Fonts: wine takes the host's fonts through fontconfig, and the host's colour-emoji font makes it
# report absurd glyph widths (emoji captions come out blank, and the window can grow past Qt's
# size limit and abort). So wine sees only DejaVu and Liberation through a fontconfig file of our
# own, plus wine's own fonts and Symbola (monochrome emoji) in the prefix's Fonts folder. Symbola
# is taken out of its Debian package into a cache, never installed: system-wide it would change
# the emoji that the Linux build's tests draw.

# wine_fontconfig BUILD_DIR: exports FONTCONFIG_FILE, a configuration listing only the DejaVu and
# Liberation folders; before any wine process starts, so the prefix never sees another font.
wine_fontconfig() {
  local conf_dir="$PWD/$1/fontconfig"
  mkdir -p "$conf_dir/cache"
  local dirs="" d
  for d in /usr/share/fonts/truetype/dejavu /usr/share/fonts/truetype/liberation2 \
           /usr/share/fonts/truetype/liberation; do
    [ -d "$d" ] && dirs+="  <dir>$d</dir>"$'\n'
  done
  [ -n "$dirs" ] || { echo "no DejaVu or Liberation fonts: install fonts-dejavu-core" >&2; return 1; }
  local conf="$conf_dir/fonts.conf" new
  new=$(printf '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n%s  <cachedir>%s</cachedir>\n</fontconfig>' \
               "$dirs" "$conf_dir/cache")
  [ "$(cat "$conf" 2>/dev/null)" = "$new" ] || printf '%s\n' "$new" >"$conf"
  export FONTCONFIG_FILE="$conf"
}

# wine_prefix_fonts PREFIX: wine's own fonts and Symbola into the prefix's Fonts folder
# (idempotent).
wine_prefix_fonts() {
  local fonts="$1/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  local f
  for f in /usr/share/wine/fonts/*.ttf; do
    [ -e "$f" ] || { echo "wine's fonts are missing (/usr/share/wine/fonts): install fonts-wine" >&2; return 1; }
    cmp -s "$f" "$fonts/$(basename "$f")" || cp "$f" "$fonts/"
  done
  local symbola
  symbola=$(symbola_font) || return 1
  cmp -s "$symbola" "$fonts/Symbola.ttf" || cp "$symbola" "$fonts/Symbola.ttf"
}

# wine_prefix_settings PREFIX (idempotent): a program that crashes has its backtrace printed and
# ends, instead of waiting on the display for someone to close wine's crash dialog; and "Segoe UI",
# the Windows interface font the window asks for, is DejaVu Sans here (wine has no Segoe UI and
# would otherwise pick any face for the captions).
wine_prefix_settings() {
  if grep -qs '"ShowCrashDialog"=dword:00000000' "$1/user.reg" &&
     grep -qs '"Segoe UI"="DejaVu Sans"' "$1/user.reg"; then
    return 0
  fi
  local reg
  reg=$(mktemp --suffix=.reg)
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' \
    '' '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' '"Segoe UI"="DejaVu Sans"' '' >"$reg"
  wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
  wineserver -w
  rm -f "$reg"
}

# symbola_font: prints the path of Symbola's TrueType file, unpacked once into ~/.cache.
symbola_font() {
  local cache="${XDG_CACHE_HOME:-$HOME/.cache}/salvadex-wine-fonts"
  local ttf="$cache/Symbola.ttf"
  if [ ! -s "$ttf" ]; then
    local work
    work=$(mktemp -d)
    # apt-get download writes into the current folder; _apt cannot write into root's temp folder.
    chmod 755 "$work"
    if ! (cd "$work" && apt-get download fonts-symbola >/dev/null 2>&1) &&
       ! (apt-get update >/dev/null && cd "$work" && apt-get download fonts-symbola >/dev/null 2>&1); then
      rm -rf "$work"
      echo "could not download the fonts-symbola package" >&2
      return 1
    fi
    dpkg-deb -x "$work"/fonts-symbola_*.deb "$work/root"
    local found
    found=$(find "$work/root" -iname 'Symbola*.ttf' | head -n 1)
    if [ -z "$found" ]; then
      rm -rf "$work"
      echo "no Symbola TrueType file in the fonts-symbola package" >&2
      return 1
    fi
    mkdir -p "$cache"
    cp "$found" "$ttf.tmp" && mv "$ttf.tmp" "$ttf"
    rm -rf "$work"
  fi
  printf '%s\n' "$ttf"
}

# start_test_display: starts Xvfb on a free display, killed when the script exits; exports
# SALVADEX_WINE_DISPLAY (ctest hands it as DISPLAY to the tests that show windows only).
start_test_display() {
  local fifo_dir
  fifo_dir=$(mktemp -d)
  mkfifo "$fifo_dir/display"
  Xvfb -displayfd 3 -screen 0 1920x1440x24 -nolisten tcp 3>"$fifo_dir/display" 2>/dev/null &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  local number=""
  # The fifo gives the display number once the server accepts clients (or EOF if it died).
  read -r -t 30 number <"$fifo_dir/display" || true
  rm -rf "$fifo_dir"
  if [ -z "$number" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export SALVADEX_WINE_DISPLAY=":$number"
  echo "Xvfb for the GUI tests on display $SALVADEX_WINE_DISPLAY"
}
