#!/usr/bin/env bash
# Clock-tick benchmark: bench/clocktick/run.sh [BUILD_DIR] [ROUNDS]
#  1. the system calls of one visit (suspend, context read, resume; and with the context write
#     of a preemption) on this machine;
#  2. the clock-tick thread's CPU time over wall time with eight busy workers, without time
#     slicing and at -t10 and -t1, and the busy grains' work against a run without clock tick;
#  3. the duration of a compiled program of eight compute-bound grains at -t10 and -t1 against
#     -tZ (best of ROUNDS runs each, the modes taking turns).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROUNDS=${2:-5}
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
wine "$BUILD/bench/bench_clocktick_visit.exe" 2000 </dev/null | tr -d '\r'
wine "$BUILD/bench/bench_clocktick_cpu.exe" 3 </dev/null | tr -d '\r'
duration() {  # seconds of one run of the busy program with option $1
  wine "$BUILD/run.exe" -p8 -V "$1" "$BUILD/bench/busy_bench.m0b" </dev/null | tr -d '\r' |
    awk '/Duration =/ {print $3}'
}
declare -A best=([-tZ]=999 [-t10]=999 [-t1]=999)
for _ in $(seq "$ROUNDS"); do
  for m in -tZ -t10 -t1; do
    d=$(duration "$m")
    best[$m]=$(awk -v a="${best[$m]}" -v b="$d" 'BEGIN{print (b < a) ? b : a}')
  done
done
echo "compiled program, eight busy grains on eight workers (best of $ROUNDS):"
for m in -tZ -t10 -t1; do
  echo "  $m: ${best[$m]} s, $(awk -v a="${best[$m]}" -v z="${best[-tZ]}" 'BEGIN{printf "%.2f%%", 100 * (a / z - 1)}') slower than -tZ"
done
