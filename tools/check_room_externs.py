#!/usr/bin/env python3
"""Checks the rooms of RunTimeSystem/Source against each other.

1. The ground floor, base/, includes nothing above it, and only the kernel and the diagnostics
   include the kernel's files: every quoted include is resolved in the compiler's search order.
2. Given the objects: no source file declares by hand a name that another room defines: such a
   name is declared once, in a header of the room that defines it, and the others include that
   header.  Who defines a name is read from the objects (nm); the declarations from the sources.

Exit status 1 lists each fault."""
import argparse
import os
import re
import subprocess
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--nm")
ap.add_argument("--source", required=True, help="RunTimeSystem/Source")
ap.add_argument("--objects-file", help="a file that names the objects, one a line")
ap.add_argument("objects", nargs="*", help="the objects of rts_core; none: the includes only")
args = ap.parse_args()
if args.objects_file:
    args.objects += [l.strip() for l in open(args.objects_file) if l.strip()]
if args.objects and not args.nm:
    ap.error("--nm is needed with objects")

# The quoted-include search of the run-time objects: the including file's folder, then these.
SEARCH = ["", "base", "kernel"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Who may include what: base/ includes only itself; the kernel proper stands above the other
# rooms, so only it and the diagnostics include its files.
MAY_INCLUDE_KERNEL = {"kernel", "debug"}
bad = []
for root, _, files in os.walk(args.source):
    room = os.path.relpath(root, args.source).split(os.sep)[0]
    if room == ".":
        continue
    for f in sorted(files):
        path = os.path.join(root, f)
        for n, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            found = None
            for d in [root] + [os.path.join(args.source, s) for s in SEARCH]:
                if os.path.isfile(os.path.join(d, m.group(1))):
                    found = os.path.relpath(os.path.realpath(os.path.join(d, m.group(1))),
                                            os.path.realpath(args.source))
                    break
            if found is None:
                continue
            target = found.split(os.sep)[0]
            where = f"{os.path.relpath(path, args.source)}:{n}: includes {found}"
            if room == "base" and target != "base":
                bad.append(f"{where}, above base/")
            elif target == "kernel" and room not in MAY_INCLUDE_KERNEL:
                bad.append(f"{where}: only the kernel and debug/ stand above the kernel's files")
if not args.objects:
    for b in bad:
        print(b, file=sys.stderr)
    sys.exit(1 if bad else 0)

def room_of(path):
    rel = os.path.relpath(path, args.source)
    return rel.split(os.sep)[0]


owner = {}
for obj in args.objects:
    m = re.search(r"Source/([a-z]+)/", obj.replace(os.sep, "/"))
    if not m:
        continue
    out = subprocess.run([args.nm, "--defined-only", obj], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TDBRC" and parts[2].startswith("_"):
            name = parts[2][1:].split("@")[0]
            owner.setdefault(name, m.group(1))

# A declaration: a type, then one or more names with their parameter lists or bounds, then ';'.
DECL = re.compile(r"^\s*(?:extern\s+\"C\"\s+)?(?:extern\s+)?(?:\[\[[^\]]*\]\]\s*)*"
                  r"(?:__attribute__\(\(.*?\)\)\s*)?(?:(?:const|volatile|unsigned|struct)\s+)*"
                  r"[A-Za-z_][\w:<>]*[\s\*&]+")
SKIP = ("//", "return", "#", "case", "if", "else", "while", "for", "delete", "goto", "using")


def declared_names(line):
    line = line.split("//")[0].strip()
    if not line.endswith(";") or "=" in line or line.startswith(SKIP):
        return []
    if not DECL.match(line):
        return []
    flat = line[:-1]
    while True:
        nxt = re.sub(r"\([^()]*\)|\[[^\[\]]*\]", "", flat)
        if nxt == flat:
            break
        flat = nxt
    names = []
    for piece in flat.split(","):
        ids = re.findall(r"[A-Za-z_]\w*", piece)
        if ids:
            names.append(ids[-1])
    return names


for root, _, files in os.walk(args.source):
    for f in files:
        if not f.endswith((".cpp", ".h")):
            continue
        path = os.path.join(root, f)
        room = room_of(path)
        for n, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
            for name in declared_names(line):
                o = owner.get(name)
                if o is None or o == room:
                    continue
                bad.append(f"{os.path.relpath(path, args.source)}:{n}: declares {name} of {o}/")
for b in sorted(set(bad)):
    print(b, file=sys.stderr)
sys.exit(1 if bad else 0)
