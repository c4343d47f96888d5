#!/usr/bin/env bash
# Builds the .deb from the build tree with cpack, checks its control fields and file list, unpacks
# it into a scratch root and starts the unpacked salvadex and salvadex-backup there as an
# ordinary user, with a configuration already in that user's folder: the programs must find and
# use it, write nothing beside themselves and print no warning. Ends with lintian, when present.
# Usage: deb_package_test.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1
build=$2

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

for tool in dpkg-deb dpkg-shlibdeps dpkg-query file; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian's dpkg-dev and file)"
done
[ -f "$build/CPackConfig.cmake" ] || fail "no $build/CPackConfig.cmake"

tmp=$(mktemp -d)
cleanup() { chmod -R u+w "$tmp" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
chmod 755 "$tmp"  # the user below must reach the scratch root

# --- The package ---------------------------------------------------------------------------
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
debs=("$tmp"/out/salvadex_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { cat "$tmp/cpack.log"; fail "no single salvadex_*.deb"; }
deb=${debs[0]}
echo "Built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ "$(field Package)" = salvadex ] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version"-* ]] || fail "Version $(field Version) is not the project's $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ "$(basename "$deb")" = "salvadex_$(field Version)_$(field Architecture).deb" ] || fail "file name $(basename "$deb")"
depends=$(field Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib"
done
# Every dependency names a package this (Debian) machine has: dpkg-shlibdeps found the real ones.
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
  ok=false
  IFS='|' read -ra alternatives <<<"$group"
  for alt in "${alternatives[@]}"; do
    name=$(awk '{print $1}' <<<"$alt")
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" && ok=true
  done
  $ok || fail "dependency '$group' is no installed package"
done

# The files: everything under /usr, owned by root, the programs executable and stripped.
dpkg-deb -c "$deb" >"$tmp/contents"
awk '{print $6}' "$tmp/contents" | sed 's|/$||' | sort >"$tmp/paths"
grep -v '^\./usr\(/\|$\)' "$tmp/paths" | grep -v '^\.$' && fail "entries outside /usr"
awk '$2 != "root/root"' "$tmp/contents" | grep . && fail "entries not owned by root"
expected=(
  ./usr/bin/salvadex ./usr/bin/salvadex-backup
  ./usr/share/applications/salvadex.desktop
  ./usr/share/icons/hicolor/16x16/apps/salvadex.png ./usr/share/icons/hicolor/32x32/apps/salvadex.png
  ./usr/share/icons/hicolor/48x48/apps/salvadex.png ./usr/share/icons/hicolor/64x64/apps/salvadex.png
  ./usr/share/icons/hicolor/128x128/apps/salvadex.png ./usr/share/icons/hicolor/256x256/apps/salvadex.png
  ./usr/share/icons/hicolor/scalable/apps/salvadex.svg
  ./usr/share/metainfo/io.github.salvadex.Salvadex.metainfo.xml
  ./usr/share/doc/salvadex/copyright ./usr/share/doc/salvadex/changelog.Debian.gz
  ./usr/share/man/man1/salvadex.1.gz ./usr/share/man/man1/salvadex-backup.1.gz
)
for path in "${expected[@]}"; do
  grep -qxF "$path" "$tmp/paths" || fail "the package lacks $path"
done
[ "$(grep -c '^\./usr/bin/.' "$tmp/paths")" -eq 2 ] || fail "other files in /usr/bin: $(grep '^\./usr/bin/.' "$tmp/paths")"

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
for exe in salvadex salvadex-backup; do
  [ -x "$root/usr/bin/$exe" ] || fail "$exe is not executable"
  file -b "$root/usr/bin/$exe" | grep -q ', stripped' || fail "$exe is not stripped: $(file -b "$root/usr/bin/$exe")"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/salvadex.desktop" || fail "desktop-file-validate"
else
  echo "desktop-file-validate not installed: launcher not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >"$tmp/appstream.log" 2>&1 ||
    { cat "$tmp/appstream.log"; fail "appstreamcli validate"; }
  grep -E '^[EW]:' "$tmp/appstream.log" && fail "appstreamcli reports errors or warnings"
else
  echo "appstreamcli not installed: metainfo not validated"
fi

# --- The installed programs, started by an ordinary user -------------------------------------
# As root: the user nobody, for whom /usr/bin of the scratch root is not writable, as for any
# user on an installed system. Otherwise: this user, with that folder made read-only.
home="$tmp/home"
mkdir -p "$home/.config/Salvadex" "$tmp/run" "$tmp/src/sotto" "$tmp/dest"
printf 'contenuto' >"$tmp/src/sotto/file.txt"
chmod 700 "$tmp/run"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || skip "setpriv is not installed (util-linux)"
  chown -R 65534:65534 "$home" "$tmp/run" "$tmp/dest"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod 555 "$root/usr/bin"
fi
run_env=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config"
  XDG_RUNTIME_DIR="$tmp/run" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen)

config="$home/.config/Salvadex/backup_config.json"
# A user's file from an earlier version: some keys missing, one it does not know, and a run
# cut off by closing (stored as running and interrupted), which the start-up clears and saves.
cat >"$config" <<JSON
{"source_folder": "$tmp/src", "destination_folder": "$tmp/dest", "nota": "sì",
 "backup_running": true, "backup_interrupted_by_restart": true, "backup_scheduled": false,
 "backup_interval_hours": 1}
JSON
[ "$(id -u)" -ne 0 ] || chown 65534:65534 "$config"
# That save writes the whole record: the keys as they stood, then the missing ones in their
# default order with their defaults.
printf -v want '%s\n' '{' \
  "    \"source_folder\": \"$tmp/src\"," \
  "    \"destination_folder\": \"$tmp/dest\"," \
  '    "nota": "sì",' \
  '    "backup_running": false,' \
  '    "backup_interrupted_by_restart": false,' \
  '    "backup_scheduled": false,' \
  '    "backup_interval_hours": 1,' \
  '    "backup_type": "complete",' \
  '    "last_backup": null,' \
  '    "current_backup_folder": null,' \
  '    "last_backup_date": null,' \
  '    "is_first_backup": true,' \
  '    "startup_enabled": false,' \
  '    "last_backup_folder_creation": null,' \
  '    "start_minimized": false,' \
  '    "backup_limit": 3,' \
  '    "backup_paused": false,' \
  '    "force_new_backup_folder": false,' \
  '    "timer_start_time": null'
want+='}'

"${as_user[@]}" "${run_env[@]}" "$root/usr/bin/salvadex" >"$tmp/gui.out" 2>"$tmp/gui.err" &
pid=$!
for _ in $(seq 300); do
  [ "$(cat "$config")" = "$want" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1.5  # past the change watcher's start, one second after start-up
alive=true
kill -0 "$pid" 2>/dev/null || alive=false
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
show() { for f in "$@"; do echo "--- $(basename "$f")"; cat "$f"; echo; done; }
$alive || { show "$tmp/gui.out" "$tmp/gui.err"; fail "salvadex ended by itself (status $status)"; }
[ "$(cat "$config")" = "$want" ] || { show "$config" "$tmp/gui.out" "$tmp/gui.err"; fail "the per-user configuration was not loaded and saved as expected"; }
grep -qx "Applicazione creata, avvio interfaccia..." "$tmp/gui.out" || { show "$tmp/gui.out"; fail "no start-up log line"; }
# Qt's offscreen platform cannot raise a window and says so; anything else is a warning.
if grep -vx 'This plugin does not support raise()' "$tmp/gui.err"; then fail "salvadex wrote to standard error"; fi
# The configuration and the lock its owner holds while it runs.
[ "$(ls -A "$home/.config/Salvadex" | tr '\n' ' ')" = "backup_config.json backup_config.json.owner " ] ||
  fail "per-user folder holds: $(ls -A "$home/.config/Salvadex")"

"${as_user[@]}" "${run_env[@]}" "$root/usr/bin/salvadex-backup" >"$tmp/cli.out" 2>"$tmp/cli.err" ||
  { show "$tmp/cli.out" "$tmp/cli.err"; fail "salvadex-backup failed"; }
[ -s "$tmp/cli.err" ] && { show "$tmp/cli.err"; fail "salvadex-backup wrote to standard error"; }
copies=("$tmp"/dest/backup_*/sotto/file.txt)
[ -f "${copies[0]}" ] && [ "$(cat "${copies[0]}")" = contenuto ] || { show "$tmp/cli.out"; fail "salvadex-backup made no copy"; }

# Nothing beside the programs: no configuration, no left-over write test, no lock (those go
# beside the configuration).
[ "$(ls -A "$root/usr/bin" | tr '\n' ' ')" = "salvadex salvadex-backup " ] || fail "written beside the programs: $(ls -A "$root/usr/bin")"
[ "$(ls -A "$home/.config/Salvadex" | tr '\n' ' ')" = "backup_config.json backup_config.json.lock backup_config.json.owner " ] ||
  fail "per-user folder holds: $(ls -A "$home/.config/Salvadex")"

# --- lintian ---------------------------------------------------------------------------------
if command -v lintian >/dev/null; then
  "${as_user[@]}" env HOME="$home" lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian reports errors"; }
  cat "$tmp/lintian.log"
else
  echo "lintian not installed: package not checked by it"
fi
echo "deb package: all checks passed"
