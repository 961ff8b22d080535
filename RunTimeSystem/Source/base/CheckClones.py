#!/usr/bin/env python3
"""Build check of the clones of run.exe's critical regions.

Every clone must be its master byte for byte, except at the marked places: a way out (bytes that
may differ) and a 32-bit displacement to code outside the region, which must reach the same
target from both copies.  The pairs come from the table between RTSClonePairsStart and
RTSClonePairsEnd {master start, master end, clone start}; the marks {kind, address} from the
table between RTSCloneMarksStart and RTSCloneMarksEnd and from the allocators' own mark lists.
"""
import argparse
import struct
import subprocess
import sys

MARK_DIFF = 1
MARK_OUTWARD = 2


class Image:
    def __init__(self, path):
        self.data = open(path, 'rb').read()
        pe = struct.unpack_from('<I', self.data, 0x3c)[0]
        count = struct.unpack_from('<H', self.data, pe + 6)[0]
        optsize = struct.unpack_from('<H', self.data, pe + 20)[0]
        opt = pe + 24
        self.base = struct.unpack_from('<I', self.data, opt + 28)[0]
        self.sections = []
        for i in range(count):
            at = opt + optsize + 40 * i
            vsize, va, rawsize, raw = struct.unpack_from('<IIII', self.data, at + 8)
            self.sections.append((self.base + va, max(vsize, rawsize), raw, rawsize))

    def read(self, address, n):
        for va, size, raw, rawsize in self.sections:
            if va <= address and address + n <= va + size:
                off = address - va
                chunk = self.data[raw + off:raw + min(off + n, rawsize)]
                return chunk + bytes(n - len(chunk))
        raise ValueError('address %#x not in the image' % address)

    def words(self, start, end):
        return struct.unpack('<%dI' % ((end - start) // 4), self.read(start, end - start))


def symbols(nm, exe):
    out = subprocess.run([nm, exe], capture_output=True, text=True, check=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--nm', required=True)
    ap.add_argument('--exe', required=True)
    args = ap.parse_args()
    img = Image(args.exe)
    sym = symbols(args.nm, args.exe)

    pairs_words = img.words(sym['_RTSClonePairsStart'], sym['_RTSClonePairsEnd'])
    pairs = [pairs_words[i:i + 3] for i in range(0, len(pairs_words), 3)]
    marks_words = img.words(sym['_RTSCloneMarksStart'], sym['_RTSCloneMarksEnd'])
    marks = [tuple(marks_words[i:i + 2]) for i in range(0, len(marks_words), 2)]
    for name in ('_RTSBuddyAllocatorMarks', '_RTSARBuddyAllocatorMarks'):
        at = sym.get(name)
        while at is not None:
            kind, where = struct.unpack('<II', img.read(at, 8))
            if kind == 0:
                break
            marks.append((kind, where))
            at += 8

    failures = 0
    for start, end, clone in pairs:
        n = end - start
        d = clone - start
        master = img.read(start, n)
        copy = img.read(clone, n)
        free = bytearray(n)
        for kind, at in marks:
            if not start <= at < end:
                continue
            off = at - start
            if kind & 0xff == MARK_DIFF:
                length = kind >> 8 or 5
                for i in range(off, min(off + length, n)):
                    free[i] = 1
            elif kind == MARK_OUTWARD:
                m = struct.unpack_from('<i', master, off)[0]
                c = struct.unpack_from('<i', copy, off)[0]
                if c != m - d:
                    print('clone check: region %#x: displacement at +%#x reaches another target'
                          % (start, off))
                    failures += 1
                for i in range(off, min(off + 4, n)):
                    free[i] = 1
        bad = [i for i in range(n) if not free[i] and master[i] != copy[i]]
        if bad:
            print('clone check: region %#x..%#x: clone at %#x differs at +%#x (%d bytes)'
                  % (start, end, clone, bad[0], len(bad)))
            failures += 1
    if failures or not pairs:
        print('clone check failed' if pairs else 'clone check: no regions declared')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
