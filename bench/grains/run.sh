#!/usr/bin/env bash
# Runs the dynamic-grain benchmark: bench/grains/run.sh [BUILD_DIR] [ROUNDS]
# Spawn + wait + doom of an empty grain against a call of an empty procedure (ns each, and
# their ratio), on 1 and 8 workers; an event ping-pong round trip between two grains against
# one between two threads through a pair of Windows events (ns each, and their ratio).
# Best of ROUNDS runs each.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROUNDS=${2:-3}
SPAWNS=2000000 CALLS=50000000 TRIPS=1000000 WIN_TRIPS=20000
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix" WINEDEBUG=-all
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ns() { awk "BEGIN{printf \"%.1f\", $1 * 1e6 / $2}"; }
best() {  # best spawn, call and ping-pong milliseconds over ROUNDS runs with option $1
  local s=999999 c=999999 p=999999
  for _ in $(seq "$ROUNDS"); do
    local out
    out=$(wine "$BUILD/run.exe" "$1" "$BUILD/bench/grains_bench.m0b" </dev/null | tr -d '\r')
    local sm cm pm
    sm=$(awk '/^spawn\+wait/{print substr($2,2)}' <<<"$out")
    cm=$(awk '/^call/{print substr($2,2)}' <<<"$out")
    pm=$(awk '/^pingpong/{print substr($2,2)}' <<<"$out")
    (( sm < s )) && s=$sm
    (( cm < c )) && c=$cm
    (( pm < p )) && p=$pm
  done
  echo "$s $c $p"
}
w=999999
for _ in $(seq "$ROUNDS"); do
  m=$(wine "$BUILD/bench/bench_winevents.exe" $WIN_TRIPS </dev/null | tr -d '\r' | awk '{print $2}')
  (( m < w )) && w=$m
done
for p in 1 8; do
  read -r s c q < <(best -P$p)
  sn=$(ns "$s" $SPAWNS) cn=$(ns "$c" $CALLS) qn=$(ns "$q" $TRIPS) wn=$(ns "$w" $WIN_TRIPS)
  echo "$p worker(s): spawn+wait $sn ns, call $cn ns, ratio $(awk "BEGIN{printf \"%.1f\", $sn/$cn}");" \
       "ping-pong $qn ns, Windows events $wn ns, ratio $(awk "BEGIN{printf \"%.1f\", $wn/$qn}")"
done
