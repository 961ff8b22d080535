#!/usr/bin/env bash
# Runs the static-fork benchmark: bench/forks/run.sh [BUILD_DIR] [ROUNDS]
# Work overhead = forked time on one worker / serial time; speedup = forked time on one
# worker / forked time on n workers (best of ROUNDS runs each).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROUNDS=${2:-3}
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix" WINEDEBUG=-all
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
best() {  # best forked and serial milliseconds over ROUNDS runs with option $1
  local f=999999 s=999999 line
  for _ in $(seq "$ROUNDS"); do
    line=$(wine "$BUILD/run.exe" "$1" "$BUILD/bench/forks_bench.m0b" </dev/null | tr -d '\r')
    set -- "$1" $line
    # fib +N serial +R ms +S forked +R ms +F
    local sm=${7#+} fm=${11#+}
    (( sm < s )) && s=$sm
    (( fm < f )) && f=$fm
    set -- "$1"
  done
  echo "$f $s"
}
read -r f1 s1 < <(best -P1)
echo "one worker: serial ${s1} ms, forked ${f1} ms, work overhead $(awk "BEGIN{printf \"%.2f\", $f1/$s1}")"
for p in 2 4 8; do
  read -r fp _ < <(best -P$p)
  echo "$p workers: forked ${fp} ms, speedup $(awk "BEGIN{printf \"%.2f\", $f1/$fp}")"
done
