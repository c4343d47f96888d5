#!/usr/bin/env bash
# Measures recovery against the shell's tools on 20 backup folders sharing their files (hard
# links, as a new backup folder shares unchanged files on ext4) and prints ratios:
# search vs find, versions vs stat, recovery of a whole folder vs cp -a, memory of a search.
#
#   FILES=300000 FOLDERS=3000 RUNS=3 bench/run_recover_bench.sh [WORK_DIR]
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")
WORK=${1:-${SALVADEX_BENCH_DIR:-/tmp/salvadex-recover-bench}}
FILES=${FILES:-300000}
DIRS=${FOLDERS:-3000}
RUNS=${RUNS:-3}
BUILD=${BUILD_DIR:-$REPO/build-bench}
TEXT=${TEXT:-file1234}
SEED=20240601
source "$HERE/bench_common.sh"

build_bench_tools "$REPO" "$BUILD" salvadex-bench recover-bench
BENCH=$BUILD/bench/salvadex-bench
RB=$BUILD/bench/recover-bench

WORK=$(fresh_work_folder "$WORK")
ERRORS=$WORK/err.log
DEST=$WORK/dest
echo "Making $FILES files in $DIRS folders and 20 backup folders sharing them ..."
"$BENCH" make-tree "$WORK/src" "$FILES" "$DIRS" 100 2048 0 0 "$SEED"
mkdir -p "$DEST"
"$BENCH" full "$WORK/src" "$DEST/backup_20260101_000000" >/dev/null
for i in $(seq 2 20); do cp -al "$DEST/backup_20260101_000000" "$DEST/$(printf 'backup_202601%02d_000000' "$i")"; done
CURRENT=backup_20260120_000000
REL=$(cd "$DEST/$CURRENT" && find . -type f -print -quit | cut -c3-)

FIRST=$(timed "$RB" search "$DEST" "$TEXT" "$CURRENT")  # writes the listings of the 18 settled folders
s=(); f=(); v=(); st=(); r=(); c=()
for ((i = 0; i < RUNS; i++)); do
  s+=("$(timed "$RB" search "$DEST" "$TEXT" "$CURRENT")"); FOUND=$(cat "$WORK/last.out")
  f+=("$(timed find "$DEST" -name "*$TEXT*")")
  v+=("$(timed "$RB" versions "$DEST" "$REL" "$CURRENT")")
  st+=("$(timed stat "$DEST"/backup_*/"$REL")")
  rm -rf "$WORK/r" "$WORK/c"; mkdir "$WORK/r"; sync
  r+=("$(timed "$RB" recover "$DEST" "$CURRENT" "$WORK/r")"); sync
  c+=("$(timed cp -a "$DEST/$CURRENT" "$WORK/c")"); sync
done
/usr/bin/time -f %M -o "$WORK/mem" "$RB" search "$DEST" file "$CURRENT" >"$WORK/all.out" 2>/dev/null
ALL=$(cat "$WORK/all.out"); MEM=$(tail -1 "$WORK/mem")
# The same search finding nothing: what the program takes whatever it finds (code, one listing).
/usr/bin/time -f %M -o "$WORK/mem" "$RB" search "$DEST" no-such-name "$CURRENT" >/dev/null 2>&1 || true
BASE_MEM=$(tail -1 "$WORK/mem")
"$RB" search "$DEST" "$TEXT" "$CURRENT" 2>"$WORK/first.txt" >/dev/null

row() { awk -v l="$1" -v o="$2" -v r="$3" -v lim="$4" 'BEGIN { q = o / r; printf "%-52s %8.3f s %8.3f s %6.2fx <= %.2fx %s\n", l, o, r, q, lim, q <= lim ? "PASS" : "FAIL" }'; }
echo
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg); $FILES files in $DIRS folders, 20 backup folders; $RUNS runs, median."
row "search '$TEXT' over 20 folders ($FOUND paths) vs find" "$(median "${s[@]}")" "$(median "${f[@]}")" 0.5
row "versions of one path vs stat in every folder" "$(median "${v[@]}")" "$(median "${st[@]}")" 2.0
row "recovery of a whole folder into an empty one vs cp -a" "$(median "${r[@]}")" "$(median "${c[@]}")" 1.1
awk -v k="$MEM" -v n="$ALL" 'BEGIN { b = k * 1024 / n; printf "%-52s %8.1f B/path (%d paths, %d KiB)   <= 200 B %s\n", "search memory, peak RSS per distinct path found", b, n, k, b <= 200 ? "PASS" : "FAIL" }'
awk -v k="$MEM" -v b="$BASE_MEM" -v n="$ALL" 'BEGIN { printf "%-52s %8.1f B/path (less the %d KiB of a search finding nothing)\n", "search memory, growth per distinct path found", (k - b) * 1024 / n, b }'
echo "first search (writing the listings): $FIRST s; $(cat "$WORK/first.txt")"
echo "runs: search ${s[*]} | find ${f[*]} | versions ${v[*]} | stat ${st[*]} | recover ${r[*]} | cp -a ${c[*]}"
[ -s "$WORK/err.log" ] && { echo "messages:"; head -5 "$WORK/err.log"; }
[ "${KEEP_WORK:-0}" = 1 ] || rm -rf "${WORK:?}"/*
