#!/usr/bin/env python3
"""Build check of the RTSCCode region of run.exe.

1. Every function that an object places in a .text$rtsc_m section and that has external
   linkage is named in the member list, and every name of the list is such a function.
2. Every symbol that the compiler split off a function of that section (name.cold,
   name.isra.N, name.constprop.N, name.part.N ...) lies in a .text$rtsc_m section too.
3. In the linked program every member lies in [RTSCCodeStart, RTSCCodeEnd).
"""
import argparse
import re
import subprocess
import sys

SECTION = '.text$rtsc_m'


def object_symbols(objdump, path):
    """(name, section name, is external, is function) of every symbol of one object."""
    out = subprocess.run([objdump, '-h', '-t', path], capture_output=True, text=True, check=True).stdout
    sections = {}
    for m in re.finditer(r'^\s*(\d+)\s+(\S+)\s+[0-9a-f]{8}\s', out, re.M):
        sections[int(m.group(1)) + 1] = m.group(2)
    symbols = []
    for m in re.finditer(r'^\[\s*\d+\]\(sec\s+(-?\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+([0-9a-f]+)\)'
                         r'\(scl\s+(\d+)\) \(nx \d+\) 0x[0-9a-f]+ (\S+)$', out, re.M):
        sec, ty, scl, name = int(m.group(1)), int(m.group(2), 16), int(m.group(3)), m.group(4)
        symbols.append((name, sections.get(sec, ''), scl == 2, ty == 0x20 or scl == 3 and ty == 0))
    return symbols


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--objdump', required=True)
    ap.add_argument('--nm', required=True)
    ap.add_argument('--members', required=True)
    ap.add_argument('--exe', required=True)
    ap.add_argument('objects', nargs='+')
    args = ap.parse_args()

    with open(args.members) as f:
        listed = set(re.findall(r'^RTSC_MEMBER\((\w+)\)', f.read(), re.M))
    problems = []
    in_region = set()      # every symbol (external or not) defined in the region's section
    defined_external = set()
    all_symbols = []
    for obj in args.objects:
        for name, section, external, _ in object_symbols(args.objdump, obj):
            if section.startswith('.text'):
                all_symbols.append((name, section, obj))
            if section == SECTION:
                in_region.add(name)
                if external:
                    defined_external.add(name.lstrip('_'))
    for name in sorted(defined_external - listed):
        problems.append(f'{name} lies in {SECTION} but is not in the member list')
    for name in sorted(listed - defined_external):
        problems.append(f'{name} is in the member list but not defined in {SECTION}')
    for name, section, obj in all_symbols:
        base = name.split('.', 1)[0]
        if '.' in name and base in in_region and section != SECTION:
            problems.append(f'{name} (split off a member) lies in {section} of {obj}')

    out = subprocess.run([args.nm, args.exe], capture_output=True, text=True, check=True).stdout
    address = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            address[parts[2]] = int(parts[0], 16)
    start, end = address.get('_RTSCCodeStart'), address.get('_RTSCCodeEnd')
    if start is None or end is None:
        problems.append('the RTSCCode markers are missing from the program')
    else:
        for name in sorted(listed):
            a = address.get('_' + name)
            if a is None:
                problems.append(f'{name} is missing from the program')
            elif not start <= a < end:
                problems.append(f'{name} at {a:#x} lies outside RTSCCode {start:#x}..{end:#x}')
        for sym, a in address.items():
            base = sym.split('.', 1)[0]
            if '.' in sym and base in in_region and not start <= a < end:
                problems.append(f'{sym} at {a:#x} lies outside RTSCCode {start:#x}..{end:#x}')
    for p in problems:
        print('RTSCCode check:', p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
