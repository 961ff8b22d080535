#!/usr/bin/env bash
# Runs the semaphore and team benchmark: bench/teams/run.sh [BUILD_DIR] [ROUNDS]
# One run of the benchmark program measures, side by side in one process, an uncontended
# semaphore lock/unlock pair against a CRITICAL_SECTION enter/leave pair, and a team draft +
# wait of an empty member against a thread-pool work item submitted and waited for (the peer
# is a DLL that the program calls); the ns of each and their ratios, on 1 and 8 workers.  Best
# of ROUNDS runs each.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath -m "${1:-build}")
ROUNDS=${2:-3}
PAIRS=10000000 DRAFTS=2000000 PEER_PAIRS=10000000 ITEMS=20000
export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
cd "$BUILD/bench"   # the program finds its peer DLL in the current directory
ns() { awk "BEGIN{printf \"%.1f\", $1 / $2}"; }
for p in 1 8; do
  s=999999999 d=999999999 c=999999999 w=999999999
  for _ in $(seq "$ROUNDS"); do
    out=$(wine "$BUILD/run.exe" -P$p teams_bench.m0b </dev/null | tr -d '\r')
    grep -q '^critical-us' <<<"$out" || { echo "$out"; exit 1; }
    sm=$(awk '/^pair/{print substr($2,2)}' <<<"$out"); dm=$(awk '/^draft/{print substr($2,2)}' <<<"$out")
    cm=$(awk '/^critical-us/{print substr($2,2)}' <<<"$out"); wm=$(awk '/^workitem-us/{print substr($2,2)}' <<<"$out")
    (( sm < s )) && s=$sm
    (( dm < d )) && d=$dm
    (( cm < c )) && c=$cm
    (( wm < w )) && w=$wm
  done
  sn=$(ns "$s * 1e6" $PAIRS) cn=$(ns "$c * 1e3" $PEER_PAIRS) dn=$(ns "$d * 1e6" $DRAFTS) wn=$(ns "$w * 1e3" $ITEMS)
  echo "$p worker(s): semaphore pair $sn ns, critical section $cn ns, ratio $(awk "BEGIN{printf \"%.2f\", $sn/$cn}");" \
       "draft+wait $dn ns, work item $wn ns, speed-up $(awk "BEGIN{printf \"%.1f\", $wn/$dn}")"
done
