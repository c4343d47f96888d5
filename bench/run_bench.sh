#!/usr/bin/env bash
# Measures the engine's passes against cp and rsync on reproducible trees and prints one table
# with PASS/FAIL per target. Warm-cache runs; each figure is the median of RUNS runs.
#
#   bench/run_bench.sh [WORK_DIR]        (default /tmp/salvadex-bench, or $SALVADEX_BENCH_DIR)
#   RUNS=5 MEM_RUNS=3 BUILD_DIR=build-bench KEEP_WORK=1 bench/run_bench.sh
#
# Needs about 9 GiB free in WORK_DIR. Everything in WORK_DIR is replaced, and removed at the
# end unless KEEP_WORK=1.
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")
source "$HERE/bench_common.sh"
WORK=${1:-${SALVADEX_BENCH_DIR:-/tmp/salvadex-bench}}
RUNS=${RUNS:-5}
MEM_RUNS=${MEM_RUNS:-3}
BUILD=${BUILD_DIR:-$REPO/build-bench}
SEED=20240601

need_tools rsync cp /usr/bin/time strace cmake ninja clang++
build_bench_tools "$REPO" "$BUILD" salvadex-bench
BENCH=$BUILD/bench/salvadex-bench

WORK=$(fresh_work_folder "$WORK")  # absolute: rsync takes --link-dest relative to its target
SRC=$WORK/src
MIXED=$WORK/mixed
BIG=$WORK/src300k
ERRORS=$WORK/errors.log
: >"$ERRORS"
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)

# timed, with the command's peak resident set (GNU time %M, KiB) left in $WORK/mem.
timed_mem() { timed /usr/bin/time -f %M -o "$WORK/mem" "$@"; }
local_now() { date +%Y-%m-%dT%H:%M:%S.%6N; }
check_count() {  # what, expected test ("eq N" or "gt N")
  local got; got=$(cat "$WORK/last.out")
  if ! [ "$got" -"$2" "$3" ] 2>/dev/null; then echo "WARNING: $1 returned '$got' (expected $2 $3)" | tee -a "$ERRORS"; fi
}
# Paired runs: a full pass of TREE into an empty FULL_DIR, then cp -a of it into an empty CP_DIR;
# the times go to the arrays named FULL_TIMES and CP_TIMES.
full_vs_cp() {  # TREE FULL_DIR CP_DIR ITEMS FULL_TIMES CP_TIMES
  local -n fulls=$5 cps=$6
  local i
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$2" "$3"; sync
    fulls+=("$(timed "$BENCH" full "$1" "$2")"); check_count "full pass of $1" eq "$4"; sync
    cps+=("$(timed cp -a "$1" "$3")"); sync
  done
}
# A new backup folder made from TREE with its unchanged files shared from PREV (a complete backup
# of TREE on the same disk), paired with cp -al of PREV and rsync -a --link-dest=PREV; the times
# go to the arrays OURS, CPAL and RSYNC. The disk the new folder took goes to GROWTH (KiB): one du
# over PREV and the new folder counts each inode once, so a shared file costs nothing there.
share_vs_links() {  # TREE PREV ITEMS OURS CPAL RSYNC GROWTH
  local -n ours=$4 cpals=$5 rsyncs=$6 growth=$7
  local i new=$WORK/share-new cpal=$WORK/share-cpal rsl=$WORK/share-rsync before
  before=$(du -sk "$2" | cut -f1)
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$new" "$cpal" "$rsl"; sync
    ours+=("$(timed "$BENCH" full "$1" "$new" "$2")"); check_count "full pass sharing from $2" eq "$3"; sync
    cpals+=("$(timed cp -al "$2" "$cpal")"); sync
    rsyncs+=("$(timed rsync -a --link-dest="$2" "$1/" "$rsl/")"); sync
  done
  growth=$(($(du -skc "$2" "$new" | tail -1 | cut -f1) - before))
  rm -rf "$new" "$cpal" "$rsl"
}
# Changes every 100th file of TREE (a line added: new size and time), then makes one new backup
# folder sharing from PREV. CHANGED: the KiB the changed files take; GROWTH as above; TIME: the run.
share_after_changes() {  # TREE PREV ITEMS TIME GROWTH CHANGED
  local -n took=$4 growth=$5 changed=$6
  local new=$WORK/share-new before
  find "$1" -type f -print0 | sort -z | sed -z -n '100~100p' >"$WORK/changed.list"
  xargs -0 -a "$WORK/changed.list" sh -c 'for f; do printf "changed\n" >>"$f"; done' sh
  changed=$(du -skc --files0-from="$WORK/changed.list" | tail -1 | cut -f1)
  before=$(du -sk "$2" | cut -f1)
  rm -rf "$new"; sync
  took=$(timed "$BENCH" full "$1" "$new" "$2"); check_count "full pass sharing from $2" eq "$3"; sync
  growth=$(($(du -skc "$2" "$new" | tail -1 | cut -f1) - before))
  diff -r --no-dereference -q "$1" "$new" >/dev/null 2>&1 ||
    echo "WARNING: the new folder made from $1 differs from it" | tee -a "$ERRORS"
  rm -rf "$new"
}

# Entries below a folder; names may hold newlines, so no line counting.
count_items() { find "$1" -mindepth 1 "${@:2}" -printf x | wc -c; }

echo "Making the trees (seed $SEED) ..."
"$BENCH" make-tree "$SRC" 20000 400 100 30720 4 50 "$SEED"
"$BENCH" make-tree "$WORK/src100k" 100000 1000 100 2048 0 0 "$SEED"
"$BENCH" make-mixed-tree "$MIXED" "$SEED"
ITEMS=$(count_items "$SRC")
MIXED_ITEMS=$(count_items "$MIXED")
MIXED_FILES=$(count_items "$MIXED" ! -type d)
sleep 0.1
LAST=$(local_now)  # every file of the tree was made before this
sleep 0.1

# Warm the cache with one untimed copy of each kind.
for tree in "$SRC" "$MIXED"; do
  cp -a "$tree" "$WORK/warm"; rm -rf "$WORK/warm"
  "$BENCH" full "$tree" "$WORK/warm" >/dev/null; rm -rf "$WORK/warm"
done
sync

echo "1/11 mixed tree: full pass into an empty folder vs cp -a ..."
mixed_full=(); mixed_cp=()
full_vs_cp "$MIXED" "$WORK/mfull" "$WORK/mcp" "$MIXED_ITEMS" mixed_full mixed_cp
# The figure only counts if the copy is whole: names, links and bytes.
diff -r --no-dereference -q "$MIXED" "$WORK/mfull" >/dev/null 2>&1 ||
  echo "WARNING: the full pass's copy of the mixed tree differs from it" | tee -a "$ERRORS"

echo "2/11 mixed tree: futex and sched_yield calls of one full pass into an empty folder (strace -f -c) ..."
rm -rf "$WORK/mfull" "$WORK/mcp"; sync
strace -f -c -e trace=futex,sched_yield -o "$WORK/strace.txt" "$BENCH" full "$MIXED" "$WORK/mfull" >/dev/null 2>>"$ERRORS"
calls_of() { awk -v s="$1" '$NF == s { c = $4 } END { print c + 0 }' "$WORK/strace.txt"; }
N_FUTEX=$(calls_of futex); N_YIELD=$(calls_of sched_yield)

echo "3/11 mixed tree: a new backup folder sharing from the previous one vs cp -al and rsync --link-dest ..."
MIXED_KIB=$(du -sk "$MIXED" | cut -f1)
mshare=(); mshare_cpal=(); mshare_rsync=(); MSHARE_GROWTH=0
share_vs_links "$MIXED" "$WORK/mfull" "$MIXED_ITEMS" mshare mshare_cpal mshare_rsync MSHARE_GROWTH
MSHARE_CHANGED_T=0; MSHARE_CHANGED_GROWTH=0; MSHARE_CHANGED_KIB=0
share_after_changes "$MIXED" "$WORK/mfull" "$MIXED_ITEMS" MSHARE_CHANGED_T MSHARE_CHANGED_GROWTH MSHARE_CHANGED_KIB
rm -rf "$WORK/mfull" "$MIXED"

echo "4/11 full pass into an empty folder vs cp -a ..."
full_empty=(); cp_empty=()
full_vs_cp "$SRC" "$WORK/full" "$WORK/cp" "$ITEMS" full_empty cp_empty
rm -rf "$WORK/cp"
rsync -a "$SRC/" "$WORK/rs/"; sync

echo "5/11 full pass over an up-to-date folder vs rsync -a over an up-to-date copy ..."
full_same=(); rsync_same=()
for ((i = 0; i < RUNS; i++)); do
  full_same+=("$(timed "$BENCH" full "$SRC" "$WORK/full")"); check_count "full pass" eq 0
  rsync_same+=("$(timed rsync -a "$SRC/" "$WORK/rs/")")
done

echo "6/11 incremental pass, nothing changed ..."
incr_none=()
for ((i = 0; i < RUNS; i++)); do
  incr_none+=("$(timed "$BENCH" incremental "$SRC" "$WORK/full" "$LAST")"); check_count "incremental pass" eq 0
  rsync_same+=("$(timed rsync -a "$SRC/" "$WORK/rs/")")
done

echo "7/11 incremental pass, one renamed + one new + one edited file ..."
mapfile -t SMALL < <(find "$SRC" -type f -name 'file*.dat' -size -31k | sort)
incr_three=()
for ((i = 0; i < RUNS; i++)); do
  last_i=$(local_now); sleep 0.05  # creation times come from a coarse clock
  mv "${SMALL[$((100 + i))]}" "${SMALL[$((100 + i))]}.renamed"
  printf 'new file %d\n' "$i" >"$SRC/dir0/new$i.txt"
  printf 'edited\n' >>"${SMALL[$((200 + i))]}"
  incr_three+=("$(timed "$BENCH" incremental "$SRC" "$WORK/full" "$last_i")"); check_count "incremental pass" gt 2
done
rm -rf "$WORK/rs"

echo "8/11 peak memory of a full pass on 100,000 files vs rsync -a ..."
mem_ours=(); mem_rsync=()
for ((i = 0; i < MEM_RUNS; i++)); do
  rm -rf "$WORK/m1" "$WORK/m2"; sync
  /usr/bin/time -f %M -o "$WORK/mem" "$BENCH" full "$WORK/src100k" "$WORK/m1" >/dev/null 2>>"$ERRORS"
  mem_ours+=("$(tail -1 "$WORK/mem")"); sync
  /usr/bin/time -f %M -o "$WORK/mem" rsync -a "$WORK/src100k/" "$WORK/m2/" 2>>"$ERRORS"
  mem_rsync+=("$(tail -1 "$WORK/mem")"); sync
done
rm -rf "$WORK/m1" "$WORK/m2" "$WORK/src100k"

echo "9/11 300,000 files: incremental pass, nothing changed, vs full pass and rsync -a (making the tree) ..."
"$BENCH" make-tree "$BIG" 300000 3000 100 2048 0 0 "$SEED"
BIG_ITEMS=$(count_items "$BIG")
sleep 0.1
LAST_BIG=$(local_now)
sleep 0.1
# The up-to-date copies; their times are shown, not judged.
big_setup_full=$(timed_mem "$BENCH" full "$BIG" "$WORK/b300k"); check_count "full pass (300,000 files)" eq "$BIG_ITEMS"
big_setup_full_mem=$(tail -1 "$WORK/mem")
big_setup_rsync=$(timed rsync -a "$BIG/" "$WORK/r300k/")
sync
big_incr=(); big_full=(); big_rsync=(); big_incr_mem=(); big_full_mem=(); big_rsync_mem=()
for ((i = 0; i < RUNS; i++)); do
  big_incr+=("$(timed_mem "$BENCH" incremental "$BIG" "$WORK/b300k" "$LAST_BIG")"); check_count "incremental pass (300,000 files)" eq 0
  big_incr_mem+=("$(tail -1 "$WORK/mem")")
  big_full+=("$(timed_mem "$BENCH" full "$BIG" "$WORK/b300k")"); check_count "full pass (300,000 files)" eq 0
  big_full_mem+=("$(tail -1 "$WORK/mem")")
  big_rsync+=("$(timed_mem rsync -a "$BIG/" "$WORK/r300k/")")
  big_rsync_mem+=("$(tail -1 "$WORK/mem")")
done
rm -rf "$WORK/r300k"

echo "10/11 300,000 files: a new backup folder sharing from the previous one vs cp -al and rsync --link-dest ..."
BIG_KIB=$(du -sk "$BIG" | cut -f1)
bshare=(); bshare_cpal=(); bshare_rsync=(); BSHARE_GROWTH=0
share_vs_links "$BIG" "$WORK/b300k" "$BIG_ITEMS" bshare bshare_cpal bshare_rsync BSHARE_GROWTH
BSHARE_CHANGED_T=0; BSHARE_CHANGED_GROWTH=0; BSHARE_CHANGED_KIB=0
share_after_changes "$BIG" "$WORK/b300k" "$BIG_ITEMS" BSHARE_CHANGED_T BSHARE_CHANGED_GROWTH BSHARE_CHANGED_KIB
rm -rf "$BIG" "$WORK/b300k"

echo "11/11 start-up clean-up over 5 backup folders of 20,000 files ..."
mkdir -p "$WORK/dest"
for n in 1 2 3 4 5; do cp -al "$SRC" "$WORK/dest/backup_2024010${n}_120000"; done
cleanup=()
for ((i = 0; i < RUNS; i++)); do cleanup+=("$(timed "$BENCH" cleanup "$WORK/dest" "$SRC")"); done
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- table ----
T_MIXED_FULL=$(median "${mixed_full[@]}"); T_MIXED_CP=$(median "${mixed_cp[@]}")
T_FULL_EMPTY=$(median "${full_empty[@]}"); T_CP=$(median "${cp_empty[@]}")
T_FULL_SAME=$(median "${full_same[@]}"); T_RSYNC=$(median "${rsync_same[@]}")
T_INCR_NONE=$(median "${incr_none[@]}"); T_INCR_THREE=$(median "${incr_three[@]}")
M_OURS=$(median "${mem_ours[@]}"); M_RSYNC=$(median "${mem_rsync[@]}")
T_BIG_INCR=$(median "${big_incr[@]}"); T_BIG_FULL=$(median "${big_full[@]}"); T_BIG_RSYNC=$(median "${big_rsync[@]}")
M_BIG_INCR=$(median "${big_incr_mem[@]}"); M_BIG_FULL=$(median "${big_full_mem[@]}")
T_CLEANUP=$(median "${cleanup[@]}")
T_MSHARE=$(median "${mshare[@]}"); T_MSHARE_CPAL=$(median "${mshare_cpal[@]}"); T_MSHARE_RSYNC=$(median "${mshare_rsync[@]}")
T_BSHARE=$(median "${bshare[@]}"); T_BSHARE_CPAL=$(median "${bshare_cpal[@]}"); T_BSHARE_RSYNC=$(median "${bshare_rsync[@]}")

FAILS=0
row() {  # label ours reference unit limit
  awk -v l="$1" -v o="$2" -v r="$3" -v u="$4" -v lim="$5" 'BEGIN {
    ratio = o / r; ok = ratio <= lim
    if (u == "KiB") printf "%-56s %10d KiB %10d KiB %7.2fx  <= %.2fx   %s\n", l, o, r, ratio, lim, ok ? "PASS" : "FAIL"
    else printf "%-56s %10.3f s   %10.3f s   %7.2fx  <= %.2fx   %s\n", l, o, r, ratio, lim, ok ? "PASS" : "FAIL"
    exit ok ? 0 : 1 }' || FAILS=$((FAILS + 1))
}
# Peak memory per item: label KiB items limit (bytes per item, or "-" for no target).
row_per_item() {
  awk -v l="$1, $2 KiB" -v k="$2" -v n="$3" -v lim="$4" 'BEGIN {
    b = k * 1024 / n; ok = lim == "-" || b <= lim
    printf "%-56s %7.1f B/item %14s %8s  %-8s  %s\n", l, b, "-", "-", lim == "-" ? "-" : "<= " lim " B", lim == "-" ? "-" : (ok ? "PASS" : "FAIL")
    exit ok ? 0 : 1 }' || FAILS=$((FAILS + 1))
}
echo
echo "Load average (1, 5, 15 min): $LOAD_START at the start, $LOAD_END at the end; $(nproc) cores."
echo "Trees: 20,000 files: $ITEMS items (20,000 files of 100 B-30 KiB and four 50 MiB files in 400 folders);"
echo "       mixed: $MIXED_ITEMS items, $MIXED_FILES of them files and links (odd names, chains 30-45 deep, links, one 64 MiB file);"
echo "       300,000 files: $BIG_ITEMS items (files of 100 B-2 KiB in 3,000 folders)."
echo "$RUNS runs each, median. Peak memory: GNU time %M, the largest resident set of any one process of the"
echo "command (rsync runs as several processes; the figure is its biggest one, not their sum)."
echo
printf '%-56s %14s %14s %8s  %-8s  %s\n' "Measure" "Salvadex" "Reference" "Ratio" "Target" "Result"
row "mixed tree: full pass into empty folder (ref: cp -a)" "$T_MIXED_FULL" "$T_MIXED_CP" s 1.00
row "full pass into empty folder (ref: cp -a)" "$T_FULL_EMPTY" "$T_CP" s 1.10
row "full pass over up-to-date folder (ref: rsync -a)" "$T_FULL_SAME" "$T_RSYNC" s 1.00
row "incremental, nothing changed (ref: rsync -a)" "$T_INCR_NONE" "$T_RSYNC" s 1.00
row "incremental, 1 renamed+1 new+1 edited (ref: rsync)" "$T_INCR_THREE" "$T_RSYNC" s 1.30
row "peak memory, full pass on 100,000 files (ref: rsync)" "$M_OURS" "$M_RSYNC" KiB 1.50
row "mixed: new folder, nothing changed (ref: cp -al)" "$T_MSHARE" "$T_MSHARE_CPAL" s 1.50
row "mixed: new folder, nothing changed (ref: rsync l-d)" "$T_MSHARE" "$T_MSHARE_RSYNC" s 0.40
row "mixed: new folder, nothing changed, growth (ref: tree)" "$MSHARE_GROWTH" "$MIXED_KIB" KiB 0.02
row "mixed: new folder, 1% changed, growth (ref: ch.+2%)" "$MSHARE_CHANGED_GROWTH" \
  "$((MSHARE_CHANGED_KIB + MIXED_KIB / 50))" KiB 1.00
row "300k: incremental, nothing changed (ref: full pass)" "$T_BIG_INCR" "$T_BIG_FULL" s 1.00
row "300k: incremental, nothing changed (ref: rsync -a)" "$T_BIG_INCR" "$T_BIG_RSYNC" s 0.60
row "300k: new folder, nothing changed (ref: cp -al)" "$T_BSHARE" "$T_BSHARE_CPAL" s 1.50
row "300k: new folder, nothing changed (ref: rsync l-d)" "$T_BSHARE" "$T_BSHARE_RSYNC" s 0.40
row "300k: new folder, nothing changed, growth (ref: tree)" "$BSHARE_GROWTH" "$BIG_KIB" KiB 0.02
row "300k: new folder, 1% changed, growth (ref: ch.+2%)" "$BSHARE_CHANGED_GROWTH" \
  "$((BSHARE_CHANGED_KIB + BIG_KIB / 50))" KiB 1.00
row_per_item "300k: peak memory, incr. nothing changed" "$M_BIG_INCR" "$BIG_ITEMS" 128
row_per_item "300k: peak memory, full pass up to date" "$M_BIG_FULL" "$BIG_ITEMS" -
awk -v t="$T_CLEANUP" 'BEGIN { ok = t < 0.5; printf "%-56s %10.3f s   %14s %8s  %-8s  %s\n",
  "start-up clean-up, 5 backup folders x 20,000 files", t, "-", "-", "< 0.5 s", ok ? "PASS" : "FAIL"; exit ok ? 0 : 1 }' \
  || FAILS=$((FAILS + 1))
echo
echo "mixed tree, one full pass into an empty folder under strace -f: $MIXED_FILES files and links copied,"
echo "  futex $N_FUTEX calls, sched_yield $N_YIELD calls"
echo
echo "runs (s): mixed full ${mixed_full[*]} | mixed cp ${mixed_cp[*]}"
echo "          full/empty ${full_empty[*]} | cp ${cp_empty[*]} | full/same ${full_same[*]}"
echo "          rsync ${rsync_same[*]} | incr/none ${incr_none[*]} | incr/3 ${incr_three[*]} | cleanup ${cleanup[*]}"
echo "          300k: incr/none ${big_incr[*]} | full/same ${big_full[*]} | rsync ${big_rsync[*]}"
echo "          new folder sharing: mixed ${mshare[*]} | cp -al ${mshare_cpal[*]} | rsync --link-dest ${mshare_rsync[*]}"
echo "                              300k ${bshare[*]} | cp -al ${bshare_cpal[*]} | rsync --link-dest ${bshare_rsync[*]}"
echo "          1% changed, new folder: mixed ${MSHARE_CHANGED_T} s, ${MSHARE_CHANGED_KIB} KiB changed, grew ${MSHARE_CHANGED_GROWTH} KiB (tree ${MIXED_KIB} KiB)"
echo "                                  300k ${BSHARE_CHANGED_T} s, ${BSHARE_CHANGED_KIB} KiB changed, grew ${BSHARE_CHANGED_GROWTH} KiB (tree ${BIG_KIB} KiB)"
echo "          300k, making the up-to-date copies: full pass $big_setup_full | rsync -a $big_setup_rsync"
echo "memory (KiB): 100k full ours ${mem_ours[*]} | rsync ${mem_rsync[*]}"
echo "              300k incr/none ${big_incr_mem[*]} | full/same ${big_full_mem[*]} | full/empty $big_setup_full_mem | rsync no-op ${big_rsync_mem[*]}"
end_bench
