#!/usr/bin/env bash
# Lists the locked instructions (lock prefix, xchg with memory) and fences of the fork, die
# and scheduler routines in the built run.exe: bench/forks/locked.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
i686-w64-mingw32-objdump -d -M intel --no-show-raw-insn "$BUILD/run.exe" | awk '
  /^[0-9a-f]+ <.*>:$/ { sym = $2; gsub(/[<>:]/, "", sym); keep = sym ~ /StaticGranule|StaticChildDone|GetReadyGranule|POSignal|^_RTSYield$/ ; next }
  keep && (/\tlock / || /\txchg +[A-Z]+ PTR/ || /\txchg +[a-z]+,[A-Z]+ PTR/ || /\tmfence/) {
    sub(/^ +/, ""); printf "%-40s %s\n", sym, $0 }'
