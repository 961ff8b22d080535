#!/usr/bin/env bash
# Profiler benchmark: bench/profiler/run.sh [BUILD_DIR] [ROUNDS]
# The duration of compute-bound compiled programs with -Dp at the default clock-tick interval
# against the same runs without it (best of ROUNDS runs each, the two taking turns):
#   - eight busy grains on eight workers (bench/clocktick's busy_bench.m0b), shallow stacks;
#   - the profiler's test program on one worker: a hot leaf below two callers, a 5000-deep
#     recursion that works at its bottom, a region and a loop of foreign calls.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROUNDS=${2:-5}
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$BUILD/bench/busy_bench.m0b" "$BUILD/tests/programs/profile_tree.m0b" "$work/"
duration() {  # seconds of one run: options..., program last
  (cd "$work" && wine "$(realpath "$OLDPWD/$BUILD")/run.exe" -V "$@" </dev/null | tr -d '\r' |
    awk '/Duration =/ {print $3}')
}
compare() {  # label, options, program
  local label=$1 options=$2 program=$3 plain=999 profiled=999 d
  for _ in $(seq "$ROUNDS"); do
    # shellcheck disable=SC2086
    d=$(duration $options "$program")
    plain=$(awk -v a="$plain" -v b="$d" 'BEGIN{print (b < a) ? b : a}')
    # shellcheck disable=SC2086
    d=$(duration $options -Dp "$program")
    profiled=$(awk -v a="$profiled" -v b="$d" 'BEGIN{print (b < a) ? b : a}')
  done
  echo "$label (best of $ROUNDS): without -Dp ${plain} s, with -Dp ${profiled} s," \
    "$(awk -v a="$profiled" -v z="$plain" 'BEGIN{printf "%.2f%%", 100 * (a / z - 1)}') slower (goal: at most 3%)"
}
compare "eight busy grains on eight workers" "-p8" busy_bench.m0b
compare "call tree with a 5000-deep recursion, one worker" "-p1" profile_tree.m0b
