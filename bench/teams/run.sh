#!/usr/bin/env bash
# Runs the semaphore and team benchmark: bench/teams/run.sh [BUILD_DIR] [ROUNDS]
# An uncontended semaphore lock/unlock pair against a CRITICAL_SECTION enter/leave pair, and a
# team draft + wait of an empty member against a thread-pool work item submitted and waited
# for (ns each, and their ratios), on 1 and 8 workers.  Best of ROUNDS runs each.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROUNDS=${2:-3}
PAIRS=10000000 DRAFTS=2000000 PEER_PAIRS=10000000 ITEMS=20000
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix" WINEDEBUG=-all
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ns() { awk "BEGIN{printf \"%.1f\", $1 * 1e6 / $2}"; }
c=999999 w=999999
for _ in $(seq "$ROUNDS"); do
  out=$(wine "$BUILD/bench/bench_teams_peer.exe" $PEER_PAIRS $ITEMS </dev/null | tr -d '\r')
  cm=$(awk '/^critical/{print $2}' <<<"$out"); wm=$(awk '/^workitem/{print $2}' <<<"$out")
  (( cm < c )) && c=$cm
  (( wm < w )) && w=$wm
done
for p in 1 8; do
  s=999999 d=999999
  for _ in $(seq "$ROUNDS"); do
    out=$(wine "$BUILD/run.exe" -P$p "$BUILD/bench/teams_bench.m0b" </dev/null | tr -d '\r')
    sm=$(awk '/^pair/{print substr($2,2)}' <<<"$out"); dm=$(awk '/^draft/{print substr($2,2)}' <<<"$out")
    (( sm < s )) && s=$sm
    (( dm < d )) && d=$dm
  done
  sn=$(ns "$s" $PAIRS) cn=$(ns "$c" $PEER_PAIRS) dn=$(ns "$d" $DRAFTS) wn=$(ns "$w" $ITEMS)
  echo "$p worker(s): semaphore pair $sn ns, critical section $cn ns, ratio $(awk "BEGIN{printf \"%.2f\", $sn/$cn}");" \
       "draft+wait $dn ns, work item $wn ns, speed-up $(awk "BEGIN{printf \"%.1f\", $wn/$dn}")"
done
