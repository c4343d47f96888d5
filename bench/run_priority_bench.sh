#!/usr/bin/env bash
# Whether a backup leaves the machine usable: a foreground `cp -a` of the mixed tree, alone and
# while full passes run into empty folders on the same disk (at a run's low priority, and at
# normal priority for comparison); and the pass's own time at low and at normal priority with
# nothing else running. Warm-cache runs; each figure is the median of RUNS.
#
#   bench/run_priority_bench.sh [WORK_DIR]   (default /tmp/salvadex-prio-bench, or $SALVADEX_BENCH_DIR)
#   RUNS=5 BUILD_DIR=build-bench KEEP_WORK=1 bench/run_priority_bench.sh
#
# Needs about 3 GiB free in WORK_DIR. Everything in WORK_DIR is replaced, and removed at the end
# unless KEEP_WORK=1.
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")
source "$HERE/bench_common.sh"
WORK=${1:-${SALVADEX_BENCH_DIR:-/tmp/salvadex-prio-bench}}
RUNS=${RUNS:-5}
BUILD=${BUILD_DIR:-$REPO/build-bench}
SEED=20240601

need_tools cp cmake ninja clang++
build_bench_tools "$REPO" "$BUILD" salvadex-bench
BENCH=$BUILD/bench/salvadex-bench

WORK=$(fresh_work_folder "$WORK")
MIXED=$WORK/mixed   # what the user copies
SRC=$WORK/src       # what the backup copies meanwhile
ERRORS=$WORK/errors.log
: >"$ERRORS"
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)

# Full passes of $SRC, one after another into new empty folders, until $WORK/stop appears.
# PRIORITY: --background, or "" for normal priority.
passes_until_stopped() {
  local n=0
  while [ ! -e "$WORK/stop" ]; do
    "$BENCH" $1 full "$SRC" "$WORK/bg/$n" >/dev/null 2>>"$ERRORS"
    n=$((n + 1))
  done
  echo "$n" >"$WORK/passes"
}
# The foreground copy's time while passes run at PRIORITY; how many ran goes to $WORK/passes.
copy_during_passes() {  # PRIORITY
  rm -rf "$WORK/stop" "$WORK/bg" "$WORK/fg"; mkdir -p "$WORK/bg"; sync
  passes_until_stopped "$1" &
  local loop=$!
  sleep 1  # the pass is past its scan and copying
  timed cp -a "$MIXED" "$WORK/fg"
  touch "$WORK/stop"
  wait "$loop"
  rm -rf "$WORK/bg" "$WORK/fg"; sync
}
copy_alone() {
  rm -rf "$WORK/fg"; sync
  timed cp -a "$MIXED" "$WORK/fg"
  rm -rf "$WORK/fg"; sync
}

echo "Making the trees (seed $SEED) ..."
"$BENCH" make-mixed-tree "$MIXED" "$SEED"
"$BENCH" make-tree "$SRC" 20000 400 100 30720 4 50 "$SEED"
cp -a "$MIXED" "$WORK/warm"; rm -rf "$WORK/warm"
"$BENCH" full "$SRC" "$WORK/warm" >/dev/null; rm -rf "$WORK/warm"
sync

echo "1/2 cp -a of the mixed tree: alone, during low-priority passes, during normal-priority passes ..."
alone=(); during_low=(); during_normal=(); passes_low=(); passes_normal=()
for ((i = 0; i < RUNS; i++)); do
  alone+=("$(copy_alone)")
  during_low+=("$(copy_during_passes --background)"); passes_low+=("$(cat "$WORK/passes")")
  during_normal+=("$(copy_during_passes "")"); passes_normal+=("$(cat "$WORK/passes")")
done

echo "2/2 full pass into an empty folder, nothing else running: low vs normal priority ..."
pass_low=(); pass_normal=()
for ((i = 0; i < RUNS; i++)); do
  # Alternating which goes first, so that a drift of the machine's load hits both alike.
  for priority in $([ $((i % 2)) = 0 ] && echo "low normal" || echo "normal low"); do
    rm -rf "$WORK/p"; sync
    if [ "$priority" = low ]; then pass_low+=("$(timed "$BENCH" --background full "$SRC" "$WORK/p")")
    else pass_normal+=("$(timed "$BENCH" full "$SRC" "$WORK/p")"); fi
  done
done
rm -rf "$WORK/p"
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)

T_ALONE=$(median "${alone[@]}"); T_LOW=$(median "${during_low[@]}"); T_NORMAL=$(median "${during_normal[@]}")
T_PASS_LOW=$(median "${pass_low[@]}"); T_PASS_NORMAL=$(median "${pass_normal[@]}")

FAILS=0
row() {  # label measured reference limit ("-": shown, not judged)
  awk -v l="$1" -v o="$2" -v r="$3" -v lim="$4" 'BEGIN {
    ratio = o / r; ok = lim == "-" || ratio <= lim
    printf "%-60s %9.3f s %9.3f s %7.2fx  %-8s %s\n", l, o, r, ratio, lim == "-" ? "-" : "<= " lim "x", lim == "-" ? "-" : (ok ? "PASS" : "FAIL")
    exit ok ? 0 : 1 }' || FAILS=$((FAILS + 1))
}
DEVICE=$(df --output=source "$WORK" | tail -1)
SCHED=$(cat "/sys/block/$(basename "$(readlink -f "$DEVICE")" | sed 's/[0-9]*$//')/queue/scheduler" 2>/dev/null || echo unknown)
echo
echo "Load average (1, 5, 15 min): $LOAD_START at the start, $LOAD_END at the end; $(nproc) cores."
echo "Disk: $DEVICE, I/O scheduler: $SCHED (levels of the best-effort class count under bfq only)."
echo "Trees: the copied mixed tree $(du -sh "$MIXED" | cut -f1); the backed-up tree $(du -sh "$SRC" | cut -f1)."
echo "$RUNS runs each, median."
echo
printf '%-60s %11s %11s %8s  %-8s %s\n' "Measure" "Time" "Reference" "Ratio" "Target" "Result"
row "cp -a during low-priority passes (ref: cp -a alone)" "$T_LOW" "$T_ALONE" 1.30
row "cp -a during normal-priority passes (ref: cp -a alone)" "$T_NORMAL" "$T_ALONE" -
row "full pass at low priority, idle (ref: normal priority)" "$T_PASS_LOW" "$T_PASS_NORMAL" 1.05
echo
echo "runs (s): cp alone ${alone[*]}"
echo "          cp during low ${during_low[*]} (passes ${passes_low[*]})"
echo "          cp during normal ${during_normal[*]} (passes ${passes_normal[*]})"
echo "          pass low ${pass_low[*]} | pass normal ${pass_normal[*]}"
end_bench
