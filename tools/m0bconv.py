#!/usr/bin/env python3
"""Turns a COFF object of a hand-written x86 test program into .m0b object text.

    m0bconv.py --names RTSRoutineNames.def [--encoding 8bit|utf16] [--style STYLE] -o OUT.m0b IN.o

IN.o is what `i686-w64-mingw32-gcc -c -x assembler-with-cpp` makes of a test program that
includes tests/programs/m0b.inc.  Its one .text section becomes the load image, placed at the
code base:
  - an absolute reference to an undefined symbol becomes `!name`, a call or jump displacement to
    one becomes `/name`; every name must be in the routine-name list;
  - an absolute reference inside the image becomes `+n`;
  - the program tables are laid out by the macros; the descriptor is the symbol m0b_descriptor,
    the last 20 bytes of the image, and the tables it names are checked before anything is written.

Styles write the same image with different commands (the loader must build the same image from
each):
  plain    `>` words, `.` bytes, `+`, `!`, `/`
  narrow   `;` `<` `.` stores, `,` for runs of printable UTF-16 units, `:` for inner addresses
  chains   every relocated word is a chain link: built with `%`, patched with `-`, `&`, `|`
  scatter  the image is stored in blocks out of order, each block placed with `*`
  mixed    narrow, chains and scatter at once

Errors go to standard error as "m0bconv: error: ..." and end with exit status 1; no output file
is left behind then.
"""
import argparse
import os
import re
import struct
import sys

OBJECT_VERSION = 0x13

IMAGE_FILE_MACHINE_I386 = 0x14C
REL_I386_DIR32 = 0x0006
REL_I386_REL32 = 0x0014
SCN_LNK_REMOVE = 0x00000800
SCN_MEM_DISCARDABLE = 0x02000000
SCN_CNT_UNINITIALIZED = 0x00000080
SYM_CLASS_EXTERNAL = 2
SYM_CLASS_STATIC = 3
SYM_CLASS_LABEL = 6
SYM_CLASS_FILE = 103

DESCRIPTOR_SYMBOL = 'm0b_descriptor'
DESCRIPTOR_SIZE = 20
EH_END_PC = 0xFFFFFFFF
EH_RESERVED = 3
FILE_TABLE_END = 0xFFFF
# Bytes the assembler may append after the last subsection to round the section's size.
SECTION_PAD_BYTES = (0x00, 0x90, 0xCC)
STYLES = ('plain', 'narrow', 'chains', 'scatter', 'mixed')
SCATTER_BLOCK = 48


class ConvertError(Exception):
    pass


# Kinds of relocated word.
INNER = 'inner'        # absolute address inside the image: gCodeBase + n
NAME_ABS = 'name-abs'  # absolute address of a routine or data item
NAME_REL = 'name-rel'  # displacement to a routine from the end of the word


def read_names(path):
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
    except OSError as e:
        raise ConvertError('cannot read routine-name list %s: %s' % (path, e.strerror))
    names = set(m.group(2) for m in re.finditer(r'RTS_(ROUTINE|DATA)\((\w+)\)', text))
    if not names:
        raise ConvertError('routine-name list %s holds no names' % path)
    return names


class CoffObject:
    """The parts of an i386 COFF object that a test program uses."""

    def __init__(self, data, path):
        self.path = path
        if len(data) < 20:
            raise ConvertError('%s: too short for a COFF object' % path)
        (machine, nsections, _, symptr, nsyms, optsize, _) = struct.unpack_from('<HHIIIHH', data, 0)
        if machine != IMAGE_FILE_MACHINE_I386:
            raise ConvertError('%s: not an i386 COFF object (machine 0x%x)' % (path, machine))
        self.data = data
        self._need(symptr, nsyms * 18, 'symbol table')
        strtab_at = symptr + nsyms * 18
        self.strtab = b''
        if strtab_at + 4 <= len(data):
            size = struct.unpack_from('<I', data, strtab_at)[0]
            self._need(strtab_at, size, 'string table')
            self.strtab = data[strtab_at:strtab_at + size]
        self.sections = []
        at = 20 + optsize
        for i in range(nsections):
            self._need(at, 40, 'section header')
            raw_name = data[at:at + 8]
            (vsize, vaddr, rawsize, rawptr, relptr, _, nrel, _, flags) = \
                struct.unpack_from('<IIIIIIHHI', data, at + 8)
            name = self._section_name(raw_name)
            self.sections.append(dict(number=i + 1, name=name, size=rawsize, rawptr=rawptr,
                                      relptr=relptr, nrel=nrel, flags=flags))
            at += 40
        self.symbols = {}
        i = 0
        while i < nsyms:
            at = symptr + i * 18
            raw_name = data[at:at + 8]
            value, secnum, _, sclass, naux = struct.unpack_from('<IhHBB', data, at + 8)
            self.symbols[i] = dict(name=self._symbol_name(raw_name), value=value,
                                   section=secnum, sclass=sclass)
            i += 1 + naux

    def _need(self, at, size, what):
        if at + size > len(self.data):
            raise ConvertError('%s: damaged COFF object (%s beyond the end)' % (self.path, what))

    def _string(self, offset):
        end = self.strtab.find(b'\0', offset)
        if offset < 4 or end < 0:
            raise ConvertError('%s: damaged COFF string table' % self.path)
        return self.strtab[offset:end].decode('latin-1')

    def _section_name(self, raw):
        name = raw.rstrip(b'\0').decode('latin-1')
        if name.startswith('/') and name[1:].isdigit():
            return self._string(int(name[1:]))
        return name

    def _symbol_name(self, raw):
        if raw[:4] == b'\0\0\0\0':
            return self._string(struct.unpack_from('<I', raw, 4)[0])
        return raw.rstrip(b'\0').decode('latin-1')

    def contents(self, sec):
        if sec['flags'] & SCN_CNT_UNINITIALIZED or sec['rawptr'] == 0:
            return bytes(sec['size'])
        self._need(sec['rawptr'], sec['size'], 'section %s' % sec['name'])
        return self.data[sec['rawptr']:sec['rawptr'] + sec['size']]

    def relocations(self, sec):
        self._need(sec['relptr'], sec['nrel'] * 10, 'relocations of %s' % sec['name'])
        for i in range(sec['nrel']):
            yield struct.unpack_from('<IIH', self.data, sec['relptr'] + i * 10)


class Program:
    """The load image: bytes, relocated words by offset, labels by offset."""

    def __init__(self, image, relocs, labels, descriptor):
        self.image = image
        self.relocs = relocs          # offset -> (kind, value): value n (INNER) or a name
        self.labels = labels          # offset -> [names]
        self.descriptor = descriptor

    def word(self, at):
        return struct.unpack_from('<I', self.image, at)[0]


def load_program(obj, names):
    text = None
    for sec in obj.sections:
        if sec['name'] == '.text':
            if text is not None:
                raise ConvertError('%s: more than one .text section' % obj.path)
            text = sec
    if text is None:
        raise ConvertError('%s: no .text section' % obj.path)
    for sec in obj.sections:
        if sec is text or sec['flags'] & (SCN_LNK_REMOVE | SCN_MEM_DISCARDABLE):
            continue
        if sec['size'] or sec['nrel']:
            raise ConvertError('%s: section %s is not empty; put everything in .text'
                               % (obj.path, sec['name']))
    align_bits = (text['flags'] >> 20) & 0xF
    if align_bits and (1 << (align_bits - 1)) > 256:
        raise ConvertError('%s: .text asks for %u-byte alignment; the code base is aligned to 256'
                           % (obj.path, 1 << (align_bits - 1)))
    image = bytearray(obj.contents(text))

    labels = {}
    descriptor = None
    for sym in obj.symbols.values():
        if sym['section'] != text['number'] or sym['sclass'] == SYM_CLASS_FILE:
            continue
        if sym['name'] == '.text':
            continue
        labels.setdefault(sym['value'], []).append(sym['name'])
        if sym['name'] == DESCRIPTOR_SYMBOL:
            descriptor = sym['value']

    relocs = {}
    unknown = []
    for (at, symindex, rtype) in obj.relocations(text):
        if symindex not in obj.symbols:
            raise ConvertError('%s: relocation at 0x%x names no symbol' % (obj.path, at))
        sym = obj.symbols[symindex]
        if at + 4 > len(image):
            raise ConvertError('%s: relocation at 0x%x lies beyond the section' % (obj.path, at))
        if any(o in relocs for o in range(at - 3, at + 4)):
            raise ConvertError('%s: overlapping relocations at 0x%x' % (obj.path, at))
        addend = struct.unpack_from('<i', image, at)[0]
        where = '%s at 0x%x' % (sym['name'], at)
        if sym['section'] == 0 and sym['sclass'] == SYM_CLASS_EXTERNAL and sym['value'] == 0:
            name = sym['name']
            if addend != 0:
                raise ConvertError('%s: reference to %s%+d: a routine can only be referenced '
                                   'at its own address' % (obj.path, where, addend))
            if name not in names:
                unknown.append((name, at))
            if rtype == REL_I386_DIR32:
                relocs[at] = (NAME_ABS, name)
            elif rtype == REL_I386_REL32:
                relocs[at] = (NAME_REL, name)
            else:
                raise ConvertError('%s: relocation type 0x%x for %s cannot be expressed'
                                   % (obj.path, rtype, where))
            struct.pack_into('<I', image, at, 0)
        elif sym['section'] == text['number']:
            target = (sym['value'] + addend) & 0xFFFFFFFF
            if rtype == REL_I386_DIR32:
                relocs[at] = (INNER, target)
                struct.pack_into('<I', image, at, 0)
            elif rtype == REL_I386_REL32:
                # Inside the image a displacement does not depend on the code base.
                struct.pack_into('<I', image, at, (target - at - 4) & 0xFFFFFFFF)
            else:
                raise ConvertError('%s: relocation type 0x%x for %s cannot be expressed'
                                   % (obj.path, rtype, where))
        else:
            raise ConvertError('%s: reference to %s cannot be expressed (only .text labels and '
                               'routine names can be referenced)' % (obj.path, where))
    if unknown:
        raise ConvertError('%s: unknown routine name%s: %s' % (
            obj.path, 's' if len(unknown) > 1 else '',
            ', '.join('%s (at 0x%x)' % u for u in unknown)))

    if descriptor is None:
        raise ConvertError('%s: no program descriptor (symbol %s); end the program with '
                           'PROGRAM_END' % (obj.path, DESCRIPTOR_SYMBOL))
    end = descriptor + DESCRIPTOR_SIZE
    if end > len(image):
        raise ConvertError('%s: the program descriptor runs past the end of .text' % obj.path)
    tail = image[end:]
    alignment = 1 << (align_bits - 1) if align_bits else 1
    if (any(b not in SECTION_PAD_BYTES for b in tail) or len(tail) >= alignment
            or any(o + 4 > end for o in relocs)
            or any(o > end for o in labels)):
        raise ConvertError('%s: code or data after the program descriptor; it must be the last '
                           '20 bytes of the image' % obj.path)
    del image[end:]
    program = Program(bytes(image), relocs, labels, descriptor)
    check_tables(program, obj.path)
    return program


def check_tables(p, path):
    """Checks the tables the descriptor names, as the loader and the run-time system read them."""
    def fail(msg):
        raise ConvertError('%s: %s' % (path, msg))

    def inner(at, what):
        r = p.relocs.get(at)
        if not r or r[0] != INNER:
            fail('%s (word at 0x%x) is not an address inside the image' % (what, at))
        return r[1]

    d = p.descriptor
    size = len(p.image)
    if d % 16:
        fail('the program descriptor at 0x%x is not on a 16-byte boundary' % d)
    entry = inner(d, 'the main entry')
    eh = inner(d + 4, 'the EH table start')
    cs = inner(d + 8, 'the CS table start')
    lines = inner(d + 12, 'the line table start')
    files = inner(d + 16, 'the file-name table start')
    if entry >= size:
        fail('the main entry 0x%x lies outside the image' % entry)

    if cs % 16 or cs > d or (d - cs) % 16:
        fail('the CS table [0x%x, 0x%x) is not a whole number of 16-byte entries on a 16-byte '
             'boundary' % (cs, d))
    starts = []
    for at in range(cs, d, 16):
        starts.append(inner(at, 'a CS table start'))
    if starts != sorted(starts):
        fail('the CS table entries are not sorted by start')

    # One EH layout that both readers take alike: the end marker 16 bytes below the CS table,
    # then 8 bytes of padding.
    if eh % 8:
        fail('the EH table start 0x%x is not a multiple of 8' % eh)
    if cs < 16 or p.word(cs - 16) != EH_END_PC or cs - 8 in p.relocs or p.word(cs - 8) == EH_END_PC:
        fail('the EH table must end with the 0xFFFFFFFF entry followed by 8 bytes of padding '
             'just below the CS table')
    eh_end = cs - 8
    count = (eh_end - eh) // 8 if eh_end >= eh else -1
    if count < 2 * EH_RESERVED:
        fail('the EH table at 0x%x holds %d entries; it needs at least its %d reserved ones'
             % (eh, max(count, 0), 2 * EH_RESERVED))
    pcs = [inner(eh + 8 * i, 'an EH program counter') for i in range(EH_RESERVED, count - EH_RESERVED)]
    if pcs != sorted(pcs):
        fail('the EH table entries are not sorted by program counter')

    if lines > files or (files - lines) % 8:
        fail('the line table [0x%x, 0x%x) does not end where the file-name table begins'
             % (lines, files))
    line_pcs = [inner(at, 'a line table program counter') for at in range(lines, files, 8)]
    if line_pcs != sorted(line_pcs):
        fail('the line table entries are not sorted by program counter')
    at = files
    while True:
        if at + 2 > size:
            fail('the file-name table at 0x%x has no 0xFFFF end' % files)
        n = struct.unpack_from('<H', p.image, at)[0]
        if n == FILE_TABLE_END:
            break
        at += 2 + 2 * n


class Writer:
    """Collects object text as a list of lines (without line ends)."""

    def __init__(self, per_line=8):
        self.lines = []
        self.items = []
        self.per_line = per_line

    def item(self, text):
        self.items.append(text)
        if len(self.items) >= self.per_line:
            self.flush()

    def ends_line(self, text):
        # Names, texts and comments run to the end of their line.
        self.items.append(text)
        self.flush()

    def flush(self):
        if self.items:
            self.lines.append(''.join(self.items))
            self.items = []

    def comment(self, text):
        self.flush()
        self.lines.append('"' + text)


def hexnum(n):
    return '%X' % (n & 0xFFFFFFFF)


def printable_run(image, at, end):
    """Number of UTF-16 units from `at` that are printable ASCII, within [at, end)."""
    n = 0
    while at + 2 * n + 2 <= end:
        lo, hi = image[at + 2 * n], image[at + 2 * n + 1]
        if hi != 0 or not (0x20 <= lo <= 0x7E):
            break
        n += 1
    return n


def write_plain_bytes(w, image, at, end, narrow):
    if not narrow:
        while at + 4 <= end:
            w.item('>' + hexnum(struct.unpack_from('<I', image, at)[0]))
            at += 4
        while at < end:
            w.item('.' + hexnum(image[at]))
            at += 1
        return
    cycle = 0
    while at < end:
        run = printable_run(image, at, end)
        if run >= 3:
            w.ends_line(',' + image[at:at + 2 * run].decode('utf-16-le'))
            at += 2 * run
            continue
        size = min((3, 2, 1)[cycle % 3], end - at)
        cycle += 1
        if size == 3:
            b0, b1, b2 = image[at:at + 3]
            w.item(';' + hexnum(b0 << 16 | b2 << 8 | b1))
        elif size == 2:
            w.item('<' + hexnum(struct.unpack_from('<H', image, at)[0]))
        else:
            w.item('.' + hexnum(image[at]))
        at += size


def blocks(p, scatter):
    """The image as [start, end) blocks, in the order they are stored; the last block is stored last."""
    size = len(p.image)
    if not scatter:
        return [(0, size)]
    cuts = [0]
    at = SCATTER_BLOCK
    while at < size:
        # Never cut a relocated word.
        while any(o < at < o + 4 for o in p.relocs):
            at += 1
        if at < size:
            cuts.append(at)
        at += SCATTER_BLOCK
    cuts.append(size)
    spans = list(zip(cuts, cuts[1:]))
    # The last store must end at the end of the descriptor (the UTF-16 reader takes the CS table
    # end from the load offset); the others go in reverse.
    return spans[-2::-1] + spans[-1:]


def write_object(p, style, source_name):
    narrow = style in ('narrow', 'mixed')
    chains = style in ('chains', 'mixed')
    scatter = style in ('scatter', 'mixed')
    w = Writer()
    w.comment(source_name)
    w.item('^' + hexnum(OBJECT_VERSION))
    w.flush()
    for (start, end) in blocks(p, scatter):
        if scatter:
            w.flush()
            w.item('*' + hexnum(start))
        at = start
        while at < end:
            if at in p.labels:
                for name in p.labels[at]:
                    w.comment(name)
            if at in p.relocs:
                kind, value = p.relocs[at]
                if chains:
                    w.item('>0')   # a chain link, patched below
                elif kind == INNER:
                    if narrow and value >= 4:
                        w.item(':' + hexnum(value - 4))
                    else:
                        w.item('+' + hexnum(value))
                elif kind == NAME_ABS:
                    w.ends_line('!' + value)
                else:
                    w.ends_line('/' + value)
                at += 4
                continue
            stop = min([o for o in p.relocs if at < o < end]
                       + [o for o in p.labels if at < o < end] + [end])
            write_plain_bytes(w, p.image, at, stop, narrow)
            at = stop
    w.flush()
    if chains:
        groups = {}
        for at in sorted(p.relocs):
            groups.setdefault(p.relocs[at], []).append(at)
        for (kind, value), sites in sorted(groups.items(), key=lambda g: g[1][0]):
            for site in sites[1:]:
                w.item('%%%s %s' % (hexnum(sites[0]), hexnum(site)))
            if kind == INNER:
                w.item('-%s %s' % (hexnum(sites[0]), hexnum(value)))
            elif kind == NAME_ABS:
                w.ends_line('&%s %s' % (hexnum(sites[0]), value))
            else:
                w.ends_line('|%s %s' % (hexnum(sites[0]), value))
        w.flush()
    w.item('$' + hexnum(p.descriptor))
    w.flush()
    w.item('@' + hexnum(len(p.image)))
    w.flush()
    return w.lines


def encode(lines, encoding):
    text = ''.join(line + '\r\n' for line in lines)
    if encoding == 'utf16':
        return b'\xff\xfe' + text.encode('utf-16-le')
    return text.encode('latin-1')


def main(argv):
    ap = argparse.ArgumentParser(prog='m0bconv.py', description='COFF test program to .m0b text')
    ap.add_argument('--names', required=True, help='routine-name list (RTSRoutineNames.def)')
    ap.add_argument('--encoding', choices=('8bit', 'utf16'), default='8bit')
    ap.add_argument('--style', choices=STYLES, default='plain')
    ap.add_argument('-o', dest='output', required=True)
    ap.add_argument('input')
    args = ap.parse_args(argv)
    try:
        names = read_names(args.names)
        try:
            with open(args.input, 'rb') as f:
                data = f.read()
        except OSError as e:
            raise ConvertError('cannot read %s: %s' % (args.input, e.strerror))
        program = load_program(CoffObject(data, args.input), names)
        lines = write_object(program, args.style, os.path.basename(args.input))
        out = encode(lines, args.encoding)
    except ConvertError as e:
        print('m0bconv: error: %s' % e, file=sys.stderr)
        try:
            os.remove(args.output)
        except OSError:
            pass
        return 1
    with open(args.output, 'wb') as f:
        f.write(out)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
