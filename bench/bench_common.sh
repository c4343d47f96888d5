# Shared by the benchmark scripts (sourced, not run): the Release build of the bench tools, the
# work folder, and timing. The script sets WORK and ERRORS before it calls timed.

# Stops with status 2 unless every tool named is on the PATH.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
  done
}

# Builds the named targets in Release into BUILD (repository REPO); Qt and the tests left out.
build_bench_tools() {  # REPO BUILD TARGET...
  local repo=$1 build=$2
  shift 2
  echo "Building $* (Release) in $build ..."
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSALVADEX_GUI=OFF -DSALVADEX_TESTS=OFF \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

# Makes the work folder and empties it; prints its absolute path.
fresh_work_folder() {  # DIR
  case "$1" in /|"") echo "refusing to work in '$1'" >&2; exit 2 ;; esac
  mkdir -p "$1"
  local dir
  dir=$(cd "$1" && pwd)
  rm -rf "${dir:?}"/*
  echo "$dir"
}

# Seconds (4 decimals) taken by a command; its output goes to $WORK/last.out, its errors to $ERRORS.
timed() {
  local start=$EPOCHREALTIME
  "$@" >"$WORK/last.out" 2>>"$ERRORS"
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }'
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The messages gathered in $ERRORS, the work folder emptied unless KEEP_WORK=1, and the exit
# status: 1 when FAILS is above 0.
end_bench() {
  if [ -s "$ERRORS" ]; then echo "messages:"; cat "$ERRORS"; fi
  if [ "${KEEP_WORK:-0}" != 1 ]; then rm -rf "${WORK:?}"/*; fi
  exit $((FAILS > 0))
}
