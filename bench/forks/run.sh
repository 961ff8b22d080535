#!/usr/bin/env bash
# Runs the static-fork benchmark side by side: bench/forks/run.sh [BUILD_DIR] [RUNS]
# Every figure is the best over RUNS runs of the best of the program's own rounds:
#   plain C fib (two real calls), the compiled serial fib (with its activation records), the
#   forked fib on 1, 2, 4 and 8 workers, the fork overhead per fork, the small-input tree on
#   8 workers against 1, and the median queue-to-start latency of an idle thief.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-3}
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix" WINEDEBUG=-all
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
FORKS=3524577   # groups forked by fib(32): the calls with n >= 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$RUNS"); do
  wine "$BUILD/bench/bench_plain_fib.exe" 32 5 </dev/null | tr -d '\r' | sed 's/^/P0 /' >>"$out"
  for p in 1 2 4 8; do
    thief=""
    (( p > 1 )) && thief=1
    env ${thief:+BENCH_THIEF=1} wine "$BUILD/run.exe" -P$p "$BUILD/bench/forks_bench.m0b" </dev/null \
      | tr -d '\r' | sed 's/+/ /g; s/^/P'$p' /' >>"$out"
  done
done
awk -v forks=$FORKS '
  function best(k, v) { if (!(k in B) || v < B[k]) B[k] = v }
  $2 == "plain"  { best("plain", $3) }
  $2 == "serial" { best("serial", $3) }
  $2 == "forked" { best("forked" $1, $3) }
  $2 == "tree"   { best("tree" $1, $3) }
  $2 == "lat" && $3 >= 0 { L[$1, ++nl[$1]] = $3 }
  $2 == "cal"    { tpn = $3 / ($4 * 1e6) }
  function ms(t) { return sprintf("%8.2f ms", t / tpn / 1e6) }
  function median(p,   n, i, j, a, t) {
    n = nl[p]; if (n == 0) return -1
    for (i = 1; i <= n; i++) a[i] = L[p, i]
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return a[int((n + 1) / 2)] / tpn
  }
  END {
    s = B["serial"]; t1 = B["forkedP1"]; t8 = B["forkedP8"]
    printf "fib(32), best of every run and round (%.3f GHz time stamp)\n", tpn
    printf "  plain C, two real calls      %s\n", ms(B["plain"])
    printf "  compiled serial (Ts)         %s   Ts/plain %.2f\n", ms(s), s / B["plain"]
    for (p = 1; p <= 8; p *= 2) printf "  forked on %d worker%s (T%d)    %s\n", p, (p > 1 ? "s" : " "), p, ms(B["forkedP" p])
    printf "  T1/Ts %.2f   T1/T8 %.2f   Ts/T8 %.2f   T1/T2 %.2f   T1/T4 %.2f\n", t1 / s, t1 / t8, s / t8, t1 / B["forkedP2"], t1 / B["forkedP4"]
    printf "  fork overhead (T1 - Ts) / %d forks: %.1f ns per fork\n", forks, (t1 - s) / tpn / forks
    printf "small input: 1000 runs of a 1023-node fork tree\n"
    for (p = 1; p <= 8; p *= 2) printf "  %d worker%s %s\n", p, (p > 1 ? "s" : " "), ms(B["treeP" p])
    printf "  8 workers / 1 worker %.2f\n", B["treeP8"] / B["treeP1"]
    printf "idle thief, queue to start, median\n"
    for (p = 2; p <= 8; p *= 2) printf "  %d workers %8.0f ns (%d samples)\n", p, median("P" p), nl["P" p]
  }' "$out"
