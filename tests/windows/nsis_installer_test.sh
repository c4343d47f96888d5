#!/usr/bin/env bash
# Builds Salvadex-Setup.exe with cpack and tries it under wine, in a wine prefix made fresh for
# it (a machine that never saw Salvadex): a silent install puts the programs into
# C:\Program Files\Salvadex with the Start-menu shortcut and the Add/Remove Programs entry, the
# installed programs start, and a silent uninstall takes all of that away again while the user's
# configuration in %APPDATA%\Salvadex and the backups stay. A second round makes a backup with the
# installed salvadex-backup.exe and opens and closes salvadex.exe's window, with a configuration
# beside them, reinstalls over the installed version and uninstalls it: what the programs made
# beside themselves stays untouched.
# Usage: nsis_installer_test.sh CPACK BUILD_DIR SOURCE_DIR PROGRAM...  (the .exe names the build
# makes; salvadex.exe's window is tried on the X display named by SALVADEX_WINE_DISPLAY)
set -euo pipefail
cpack=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
shift 3
programs=("$@")

fail() { echo "FAILED: $*" >&2; exit 1; }
note() { echo "[   NOTE   ] nsis_installer: $*"; }
has_program() { local p; for p in "${programs[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

for tool in makensis wine wineboot wineserver winepath; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/windows_setup.sh installs it)"
done

export WINEPREFIX=$build/wine-installer
scratch=$(mktemp -d)
finished=false
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
  # Kept after a failure, to look into.
  if $finished; then rm -rf "$WINEPREFIX"; elif [ -d "$WINEPREFIX" ]; then echo "wine prefix kept: $WINEPREFIX" >&2; fi
}
trap cleanup EXIT

# --- The installer -------------------------------------------------------------------------
setup=$build/Salvadex-Setup.exe
rm -f "$setup"
(cd "$build" && "$cpack" -G NSIS) >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G NSIS"; }
[ -f "$setup" ] || fail "cpack made no $setup"
# 64-bit: a 32-bit installer would land in Program Files (x86) and the 32-bit registry view.
pe_header=$(od -An -tu4 -j60 -N4 "$setup" | tr -d ' ')
# "PE\0\0", then the machine: 0x8664, x86-64.
[ "$(od -An -tx1 -j"$pe_header" -N6 "$setup" | tr -d ' \n')" = 504500006486 ] ||
  fail "Salvadex-Setup.exe is not a 64-bit (x86-64) Windows program"
echo "Built Salvadex-Setup.exe: $(stat -c %s "$setup") bytes"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in CPackConfig.cmake"
staged=$build/_CPack_Packages/win64/NSIS/Salvadex-Setup

# --- A fresh wine prefix -------------------------------------------------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Every wine process here gets the same display (or none): the prefix's desktop process, started
# by the first one, takes its display for all that follow.
if [ -n "${SALVADEX_WINE_DISPLAY:-}" ]; then export DISPLAY=$SALVADEX_WINE_DISPLAY; else unset DISPLAY; fi
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
# The fonts as scripts/windows.sh gives them, before any wine process starts.
# shellcheck source=scripts/windows_display.sh
source "$source_dir/scripts/windows_display.sh"
[ -n "${FONTCONFIG_FILE:-}" ] || wine_fontconfig "$(realpath --relative-to="$PWD" "$build")"
wineboot -i >/dev/null 2>&1
wineserver -w
wine_prefix_fonts "$WINEPREFIX"
wine_prefix_settings "$WINEPREFIX"

winvar() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
program_files=$(unix_path "$(winvar ProgramW6432)")
[ -d "$program_files" ] || fail "no Program Files folder in the prefix ($program_files)"
install_dir=$program_files/Salvadex
install_dir_win="$(winvar ProgramW6432)\\Salvadex"
appdata=$(unix_path "$(winvar APPDATA)")
all_users_menu=$(unix_path "$(winvar ProgramData)")/Microsoft/Windows/Start\ Menu/Programs
user_menu=$appdata/Microsoft/Windows/Start\ Menu/Programs
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Salvadex'
# Where the installer notes the install folder and the Start-menu folder it chose.
vendor_key='HKLM\Software\Salvadex developers'

# The user's own data, which no uninstall may touch: a configuration in %APPDATA%\Salvadex and a
# backup folder.
user_config=$appdata/Salvadex/backup_config.json
user_backup=$(unix_path "$(winvar USERPROFILE)")/Backups/backup_20240102_030405
mkdir -p "$(dirname "$user_config")" "$user_backup/sub"
printf '{\n    "source_folder": "C:\\\\Dati",\n    "destination_folder": "C:\\\\Backups"\n}' >"$user_config"
printf 'dati' >"$user_backup/sub/file.txt"
cp "$user_config" "$scratch/user_config.json"
user_data_intact() {
  cmp -s "$user_config" "$scratch/user_config.json" ||
    fail "$1 changed or deleted the user's %APPDATA%\\Salvadex\\backup_config.json"
  [ "$(cat "$user_backup/sub/file.txt" 2>/dev/null)" = dati ] || fail "$1 touched the backup folder"
}

run_installer() {
  wine "$setup" /S || fail "Salvadex-Setup.exe /S exited with $?"
  wineserver -w
}

# The start-menu shortcut: all users' when installed as an administrator (wine's user is one),
# else the user's own.
shortcut() {
  local lnk
  for lnk in "$all_users_menu/Salvadex/Salvadex.lnk" "$user_menu/Salvadex/Salvadex.lnk"; do
    [ -f "$lnk" ] && { printf '%s\n' "$lnk"; return 0; }
  done
  return 1
}

registry_value() {
  wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

installed_files() { printf '%s\n' LICENSE.txt Uninstall.exe "${programs[@]}" | sort; }
# What the programs make beside themselves (there only when the folder is writable): the
# configuration, its run lock and its owner's lock. The uninstaller must leave them.
programs_own='backup_config.json backup_config.json.lock backup_config.json.owner'
# Those of them present, with their checksums.
programs_own_files() {
  local f
  for f in $programs_own; do
    [ ! -e "$install_dir/$f" ] || (cd "$install_dir" && sha256sum "$f")
  done
}

check_installed() {
  [ -d "$install_dir" ] || fail "nothing installed in $install_dir"
  local missing extra
  missing=$(comm -13 <(cd "$install_dir" && find . -mindepth 1 -printf '%P\n' | sort) <(installed_files))
  extra=$(comm -23 <(cd "$install_dir" && find . -mindepth 1 -printf '%P\n' | sort) <(installed_files) |
          grep -vxF -e "${programs_own// /$'\n'}" || true)
  [ -z "$missing" ] || fail "not installed: $(echo $missing)"
  [ -z "$extra" ] || fail "installed beyond the programs and the licence: $(echo $extra)"
  local p
  for p in "${programs[@]}" LICENSE.txt; do
    cmp -s "$install_dir/$p" "$staged/$p" || fail "$p installed differs from the one packed"
  done
  grep -q "GNU GENERAL PUBLIC LICENSE" "$install_dir/LICENSE.txt" || fail "LICENSE.txt is not the GPL"

  if has_program salvadex.exe; then
    local lnk
    lnk=$(shortcut) || fail "no Start-menu shortcut Salvadex\\Salvadex.lnk"
    # A .lnk holds its target as 8-bit and as UTF-16 text.
    tr -d '\0' <"$lnk" | grep -aqi 'Program Files\\Salvadex\\salvadex\.exe' ||
      fail "the shortcut does not lead to $install_dir_win\\salvadex.exe"
    echo "Start-menu shortcut: ${lnk#*/dosdevices/}"
  fi

  [ "$(registry_value DisplayName)" = Salvadex ] || fail "Add/Remove Programs entry: DisplayName '$(registry_value DisplayName)'"
  [ "$(registry_value DisplayVersion)" = "$version" ] ||
    fail "Add/Remove Programs entry: DisplayVersion '$(registry_value DisplayVersion)', the project is $version"
  [ "$(registry_value UninstallString)" = "\"$install_dir_win\\Uninstall.exe\"" ] ||
    fail "Add/Remove Programs entry: UninstallString '$(registry_value UninstallString)'"
}

# NSIS uninstallers copy themselves to a temporary folder, start the copy and return at once:
# the files going away is the sign it worked, waited for with a time limit.
run_uninstaller() {
  [ -f "$install_dir/Uninstall.exe" ] || fail "no Uninstall.exe"
  wine "$install_dir_win\\Uninstall.exe" /S || fail "Uninstall.exe /S exited with $?"
  local deadline=$((SECONDS + 120))
  while [ -e "$install_dir/Uninstall.exe" ] || shortcut >/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the uninstaller left Uninstall.exe or the shortcut after 120 s"
    sleep 1
  done
  timeout 120 wineserver -w || fail "the uninstaller did not end within 120 s"
}

check_uninstalled() {
  ! shortcut >/dev/null || fail "the Start-menu shortcut is still there"
  [ ! -e "$all_users_menu/Salvadex" ] && [ ! -e "$user_menu/Salvadex" ] || fail "the Start-menu folder Salvadex is still there"
  ! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the Add/Remove Programs entry is still there"
  ! wine reg query "$vendor_key" >/dev/null 2>&1 || fail "the key $vendor_key is still there"
  user_data_intact "the uninstaller"
}

# --- Round 1: install, start, uninstall ----------------------------------------------------
run_installer
check_installed
echo "Installed into $install_dir_win"
if has_program salvadex-backup.exe; then
  help=$(wine "$install_dir_win\\salvadex-backup.exe" --help 2>&1 | tr -d '\r') ||
    fail "salvadex-backup.exe --help exited with $?"
  [[ "$help" == "Uso: salvadex-backup"* ]] || fail "salvadex-backup.exe --help printed: $help"
  echo "salvadex-backup.exe --help ran"
fi
[ ! -e "$install_dir/backup_config.json" ] || fail "the installer or --help wrote a configuration"
run_uninstaller
check_uninstalled
[ ! -e "$install_dir" ] || fail "the uninstaller left $install_dir: $(ls -A "$install_dir")"
echo "Uninstalled: the folder, the shortcut and the Add/Remove Programs entry are gone"

# --- Round 2: a run and the window from the installed programs, a reinstall, an uninstall ---
run_installer
check_installed
# A configuration beside the programs, where they look first (a source and a destination in the
# user's profile). The uninstaller must leave it: it did not install it.
config=$install_dir/backup_config.json
profile_win=$(winvar USERPROFILE)
profile=$(unix_path "$profile_win")
mkdir -p "$profile/Dati/sotto cartella" "$profile/Salvataggi"
printf 'uno' >"$profile/Dati/uno.txt"
printf 'perché' >"$profile/Dati/sotto cartella/città.txt"
json_path() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
printf '{\n    "source_folder": "%s",\n    "destination_folder": "%s"\n}' \
  "$(json_path "$profile_win\\Dati")" "$(json_path "$profile_win\\Salvataggi")" >"$config"
if has_program salvadex-backup.exe; then
  note "Program Files is writable under wine (no UAC): the programs use backup_config.json beside them, where on Windows a user's programs would fall back to %APPDATA%\\Salvadex"
  status=0
  wine "$install_dir_win\\salvadex-backup.exe" >"$scratch/run.log" 2>&1 || status=$?
  [ $status -eq 0 ] ||
    { cat "$scratch/run.log"; fail "the installed salvadex-backup.exe failed a backup run (exit $status)"; }
  made=("$profile"/Salvataggi/backup_*)
  [ ${#made[@]} -eq 1 ] && [ -d "${made[0]}" ] || fail "the run made no single backup folder in Salvataggi"
  diff -r "$profile/Dati" "${made[0]}" >/dev/null || fail "the backup folder is no copy of the source"
  echo "The installed salvadex-backup.exe made $(basename "${made[0]}")"
fi
if has_program salvadex.exe; then
  if [ -z "${SALVADEX_WINE_DISPLAY:-}" ]; then
    note "no X display (SALVADEX_WINE_DISPLAY unset): the installed salvadex.exe was not started"
  else
    command -v xwininfo >/dev/null || fail "xwininfo is missing (x11-utils)"
    wine "$install_dir_win\\salvadex.exe" >"$scratch/salvadex.log" 2>&1 &
    gui=$!
    deadline=$((SECONDS + 90))
    until xwininfo -root -tree 2>/dev/null | grep -qF '"Salvadex":'; do
      kill -0 $gui 2>/dev/null || { cat "$scratch/salvadex.log"; fail "salvadex.exe ended before showing its window"; }
      [ $SECONDS -lt $deadline ] || { kill $gui; fail "no window \"Salvadex\" within 90 s"; }
      sleep 1
    done
    # Without /F, taskkill asks the window to close (WM_CLOSE), as its close button does.
    wine taskkill /IM salvadex.exe >/dev/null 2>&1 || fail "taskkill could not ask salvadex.exe to close"
    deadline=$((SECONDS + 30))
    while kill -0 $gui 2>/dev/null; do
      [ $SECONDS -lt $deadline ] || { kill $gui; fail "salvadex.exe still runs 30 s after its window was closed"; }
      sleep 1
    done
    status=0
    wait $gui || status=$?
    [ $status -eq 0 ] || { cat "$scratch/salvadex.log"; fail "salvadex.exe exited with $status"; }
    echo "The installed salvadex.exe showed its window and ended with 0 when it was closed"
  fi
fi
[ -f "$config" ] || fail "the programs removed backup_config.json"
kept=$(programs_own_files)

# Installing over the installed version: its uninstaller runs first, the configuration stays.
run_installer
check_installed
[ "$(programs_own_files)" = "$kept" ] || fail "reinstalling changed or removed the configuration or its lock"
echo "Reinstalled over the installed version"

run_uninstaller
check_uninstalled
# The uninstaller removes only what it installed: the configuration and its lock, and so the
# folder, stay as they were.
left=$(ls -A "$install_dir" 2>/dev/null | sort)
[ "$left" = "$(awk '{ print $2 }' <<<"$kept" | sort)" ] ||
  fail "after uninstalling, the folder holds '$(echo $left)', expected what the programs made: $(awk '{ print $2 }' <<<"$kept")"
[ "$(programs_own_files)" = "$kept" ] || fail "the uninstaller changed the configuration or its lock"
if has_program salvadex-backup.exe; then
  diff -r "$profile/Dati" "${made[0]}" >/dev/null || fail "the uninstaller touched the backup made"
fi
echo "Uninstalled again, the configuration beside the programs and the backups kept"

finished=true
