#!/usr/bin/env bash
# Lists the locked instructions (lock prefix, xchg with memory) and fences of the fork, die
# and scheduler routines in the built run.exe, each with the word it works on:
#   bench/forks/locked.sh [BUILD_DIR]
# The fast paths of a group of two static children whose parent nobody else touches:
#   run at once (the parent on the deque): the join in place's pair claim, then the last
#     child's pair claim in _RTSStaticChildDone: 2;
#   child queued (one worker, or a short queue): the ending child's claim of its queued sibling,
#     which takes over its unit, and the last child's pair claim, both in _RTSStaticChildDone: 2.
set -euo pipefail
BUILD=${1:-build}
i686-w64-mingw32-objdump -d -M intel --no-show-raw-insn "$BUILD/run.exe" | awk '
  /^[0-9a-f]+ <.*>:$/ { sym = $2; gsub(/[<>:]/, "", sym); keep = sym ~ /StaticGranule|StaticChildDone|GetReadyGranule|POSignal|^_RTSYield$/ ; next }
  keep && (/\tlock / || /\txchg +[A-Z]+ PTR/ || /\txchg +[a-z]+,[A-Z]+ PTR/ || /\tmfence/) {
    sub(/^ +/, "")
    what = "shared word"
    if ($0 ~ /\+0x48\]/) what = "queue lock (list)"
    else if ($0 ~ /\+0x80\]/) what = "steal lock"
    else if ($0 ~ /cmpxchg8b/) what = "pair {state, count}"
    else if ($0 ~ /lock cmpxchg DWORD PTR \[[a-z]+\+0x4\]/) what = "deque claim of a grain'"'"'s state"
    else if ($0 ~ /xchg +DWORD PTR \[[a-z]+\+0x4\]/) what = "dispatch exchange (list grain)"
    else if ($0 ~ /\+0x8\]/) what = "live-child count"
    else if ($0 ~ /mfence/) what = "fence"
    printf "%-40s %-46s %s\n", sym, $0, what }'
