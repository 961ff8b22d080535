#!/usr/bin/env python3
"""Fails the build when a NOT_BUILT row of RTSPlaceholders.def names a symbol that the
run-time objects define: its owner has built it, so the row is to be flipped to BUILT."""
import argparse
import re
import subprocess
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--nm", required=True)
ap.add_argument("--list", required=True)
ap.add_argument("objects", nargs="+")
args = ap.parse_args()

rows = {}
for line in open(args.list, encoding="utf-8"):
    m = re.match(r"NOT_BUILT\(([A-Za-z0-9_]+), *([A-Za-z0-9_@]+),", line)
    if m:
        rows[m.group(2)] = m.group(1)

defined = set()
out = subprocess.run([args.nm, "--defined-only", *args.objects], capture_output=True, text=True,
                     check=True).stdout
for line in out.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] not in ("w", "W", "V", "v"):
        defined.add(parts[2])

built = sorted(name for symbol, name in rows.items() if symbol in defined)
for name in built:
    print(f"RTSPlaceholders.def: {name} is defined now; flip its row to BUILT", file=sys.stderr)
sys.exit(1 if built else 0)
