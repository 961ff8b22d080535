#!/usr/bin/env python3
"""Tests of tools/m0bconv.py and of the macro include tests/programs/m0b.inc.

Environment: M0BCONV_CC (the i686 C compiler driver), M0BCONV_ROOT (the source tree).
Test programs are assembled the way the build does it; the object text is read back by a small
model of the object-text reader (both encodings) at two code bases, so that styles, encodings and
relocation are checked on the loaded image, not on the text.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get('M0BCONV_ROOT', os.path.join(os.path.dirname(__file__), '..', '..'))
CC = os.environ.get('M0BCONV_CC', 'i686-w64-mingw32-gcc')
CONVERTER = os.path.join(ROOT, 'tools', 'm0bconv.py')
NAMES_FILE = os.path.join(ROOT, 'RunTimeSystem', 'Source', 'loader', 'RTSRoutineNames.def')
HERE = os.path.join(ROOT, 'tests', 'converter')
STYLES = ('plain', 'narrow', 'chains', 'scatter', 'mixed')
ENCODINGS = ('8bit', 'utf16')
BASES = (0x00400000, 0x7FF0A300)   # two code bases, multiples of 256


def routine_names():
    with open(NAMES_FILE, encoding='utf-8') as f:
        return [m.group(2) for m in re.finditer(r'RTS_(ROUTINE|DATA)\((\w+)\)', f.read())]


# Every routine gets a distinct fake address for the model reader.
ADDRESSES = {name: 0x60000000 + 16 * i for i, name in enumerate(routine_names())}


class Loaded:
    pass


def read_object(data, base):
    """Model of the object-text reader: returns the image and what the descriptor gives."""
    utf16 = data[:2] == b'\xff\xfe'
    if utf16:
        units = struct.unpack('<%dH' % ((len(data) - 2) // 2), data[2:2 + (len(data) - 2) // 2 * 2])
    else:
        units = tuple(data)
    window = units[-11:]
    assert '@' in ''.join(map(chr, window)), 'no @ in the last 11 characters'
    mem = {}
    r = Loaded()
    r.commands, r.messages, r.labels = set(), [], {}
    pos, off = 0, 0

    def number():
        nonlocal pos
        v = 0
        while pos < len(units) and (0x30 <= units[pos] <= 0x39 or 0x41 <= units[pos] <= 0x46):
            v = (v * 16 + int(chr(units[pos]), 16)) & 0xFFFFFFFF
            pos += 1
        if pos < len(units) and units[pos] == 0x20:
            pos += 1
        return v

    def text():
        nonlocal pos
        end = units.index(0x0D, pos)
        t = units[pos:end]
        pos = end + 1
        return t

    def name():
        n = ''.join(map(chr, text()))
        if n not in ADDRESSES:
            r.messages.append('unknown ' + n)
            return None
        return ADDRESSES[n]

    def store(at, value, size):
        for i in range(size):
            mem[at + i] = (value >> (8 * i)) & 0xFF

    def word(at):
        return sum(mem.get(at + i, 0) << (8 * i) for i in range(4))

    def chain(a, value_of):
        link = base + a
        while True:
            nxt = word(link - base)
            store(link - base, value_of(link), 4)
            if nxt == 0:
                return
            link = nxt

    while True:
        c = chr(units[pos])
        pos += 1
        if c in ' \r\n':
            continue
        r.commands.add(c)
        if c == '"':
            if utf16:
                end = units.index(0x0A, pos)
                t, pos = units[pos:end], end + 1
            else:
                t = text()
            r.labels.setdefault(''.join(map(chr, t)).rstrip('\r'), off)
        elif c == '^':
            if number() != 0x13:
                r.messages.append('version')
                break
        elif c == '>':
            store(off, number(), 4); off += 4
        elif c == '+':
            store(off, base + number(), 4); off += 4
        elif c == ':':
            store(off, base + number() + 4, 4); off += 4
        elif c == '<':
            store(off, number(), 2); off += 2
        elif c == '.':
            store(off, number(), 1); off += 1
        elif c == ';':
            n = number()
            store(off, n >> 16, 1); store(off + 1, n, 2); off += 3
        elif c == ',':
            for u in text():
                store(off, u, 2); off += 2
        elif c == '!':
            a = name()
            if a is not None:
                store(off, a, 4)
            off += 4
        elif c == '/':
            a = name()
            if a is not None:
                store(off, a - (base + off) - 4, 4); off += 4
        elif c == '*':
            off = number()
        elif c == '%':
            a, b = number(), number()
            link = base + a
            while word(link - base) != 0:
                link = word(link - base)
            store(link - base, base + b, 4)
        elif c in '-=\\':
            a, b = number(), number()
            chain(a, {'-': lambda l: base + b, '=': lambda l: b,
                      '\\': lambda l: base + b - l - 4}[c])
        elif c in '&|':
            a = number()
            addr = name()
            if addr is not None:
                chain(a, (lambda l: addr) if c == '&' else (lambda l: addr - l - 4))
        elif c == '$':
            r.descriptor = number()
            d = r.descriptor
            r.entry, r.eh_start, cs = word(d), word(d + 4), word(d + 8)
            r.lines, r.files = word(d + 12), word(d + 16)
            if utf16:
                r.cs_start = cs + (8 if cs % 16 else 0)
                r.eh_end = cs - 8
            else:
                r.cs_end = base + d
                if r.cs_end % 16:
                    r.messages.append('bad CS end')
                r.cs_start = cs
                if cs % 16:
                    r.messages.append('bad CS start')
                if word(cs - base - 8) == 0xFFFFFFFF:
                    r.eh_end = cs
                else:
                    r.eh_end = cs - 8
                    if word(cs - base - 16) != 0xFFFFFFFF:
                        r.messages.append('bad EH end')
        elif c == '@':
            if utf16:
                end = base + off - 20
                r.cs_end = end + (8 if end % 16 else 0)
            r.size = number()
            break
        else:
            r.messages.append('unexpected %r' % c)
            break
    r.image = bytes(mem.get(i, 0) for i in range(r.size))
    r.stored = set(mem)
    return r


def run(*args):
    return subprocess.run([sys.executable, CONVERTER] + list(args), capture_output=True, text=True)


class Work:
    """A temporary directory where programs are assembled and converted."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def assemble(self, source_text=None, source_path=None, name='prog'):
        if source_path is None:
            source_path = os.path.join(self.dir, name + '.S')
            with open(source_path, 'w') as f:
                f.write(source_text)
        obj = os.path.join(self.dir, name + '.o')
        subprocess.run([CC, '-c', '-x', 'assembler-with-cpp',
                        '-I' + os.path.join(ROOT, 'tests', 'programs'),
                        '-I' + os.path.join(ROOT, 'RunTimeSystem', 'Source'),
                        '-I' + os.path.join(ROOT, 'RunTimeSystem', 'Source', 'base'),
                        '-Wa,--fatal-warnings', source_path, '-o', obj], check=True)
        return obj

    def convert(self, obj, *options):
        out = os.path.join(self.dir, 'out.m0b')
        p = run('--names', NAMES_FILE, *options, '-o', out, obj)
        if p.returncode != 0:
            raise AssertionError('converter failed: ' + p.stderr)
        with open(out, 'rb') as f:
            return f.read()


def setUpModule():
    global WORK, SAMPLE
    WORK = Work()
    SAMPLE = WORK.assemble(source_path=os.path.join(HERE, 'sample.S'), name='sample')


def tearDownModule():
    WORK.tmp.cleanup()


class ExpectedText(unittest.TestCase):
    """The sample program gives exactly the stored text in both encodings."""

    def test_both_encodings(self):
        for encoding, expected in (('8bit', 'sample.m0b'), ('utf16', 'sample16.m0b')):
            with self.subTest(encoding=encoding):
                got = WORK.convert(SAMPLE, '--encoding', encoding)
                with open(os.path.join(HERE, expected), 'rb') as f:
                    want = f.read()
                if got != want:
                    codec = 'utf-16' if encoding == 'utf16' else 'latin-1'
                    self.assertEqual(want.decode(codec).splitlines(), got.decode(codec).splitlines())
                    self.assertEqual(want, got)

    def test_text_form(self):
        # CR LF after every line, the version first, the code size last, BOM only in UTF-16.
        for encoding in ENCODINGS:
            with self.subTest(encoding=encoding):
                data = WORK.convert(SAMPLE, '--encoding', encoding)
                if encoding == 'utf16':
                    self.assertEqual(data[:2], b'\xff\xfe')
                    text = data[2:].decode('utf-16-le')
                else:
                    self.assertNotEqual(data[:2], b'\xff\xfe')
                    text = data.decode('ascii')
                self.assertTrue(text.endswith('\r\n'))
                self.assertNotIn('\t', text)
                lines = text[:-2].split('\r\n')
                self.assertTrue(all('\r' not in l and '\n' not in l for l in lines))
                self.assertEqual([l for l in lines if not l.startswith('"')][0], '^13')
                self.assertRegex(lines[-1], r'^@[0-9A-F]{1,8}$')


class Styles(unittest.TestCase):
    """Every style and encoding loads to the same image, at any code base."""

    REQUIRED = {
        'plain': set('>.+!/'),
        'narrow': set(';<.,:!/'),
        'chains': set('%-&|'),
        'scatter': set('*+!/'),
        'mixed': set(';<.,%-&|*'),
    }
    FORBIDDEN = {
        'plain': set(';<,:%-&|*'),
        'narrow': set('>+%-&|*'),
        'chains': set('+!/*'),
        'scatter': set(';<,:%-&|'),
        'mixed': set('+!/'),
    }

    def test_same_image(self):
        for base in BASES:
            reference = read_object(WORK.convert(SAMPLE), base)
            self.assertEqual(reference.messages, [])
            for style in STYLES:
                for encoding in ENCODINGS:
                    with self.subTest(base=hex(base), style=style, encoding=encoding):
                        data = WORK.convert(SAMPLE, '--style', style, '--encoding', encoding)
                        r = read_object(data, base)
                        self.assertEqual(r.messages, [])
                        self.assertEqual(r.image, reference.image)
                        self.assertEqual(r.stored, set(range(r.size)))
                        self.assertTrue(self.REQUIRED[style] <= r.commands, r.commands)
                        self.assertFalse(self.FORBIDDEN[style] & r.commands, r.commands)
                        # Both readers take the tables alike.
                        for key in ('entry', 'eh_start', 'eh_end', 'cs_start', 'cs_end',
                                    'lines', 'files'):
                            self.assertEqual(getattr(r, key), getattr(reference, key), key)

    def test_every_test_program(self):
        # The programs the other tests run: the most varied style loads like the plain one.
        programs = sorted(f for f in os.listdir(os.path.join(ROOT, 'tests', 'programs'))
                          if f.endswith('.S'))
        self.assertIn('hello_return.S', programs)
        for name in programs:
            with self.subTest(program=name):
                obj = WORK.assemble(source_path=os.path.join(ROOT, 'tests', 'programs', name),
                                    name=name[:-2])
                plain = read_object(WORK.convert(obj), BASES[0])
                self.assertEqual(plain.messages, [])
                for encoding in ENCODINGS:
                    r = read_object(WORK.convert(obj, '--style', 'mixed', '--encoding', encoding),
                                    BASES[0])
                    self.assertEqual(r.messages, [])
                    self.assertEqual(r.image, plain.image)
                    self.assertEqual((r.eh_end, r.cs_start, r.cs_end),
                                     (plain.eh_end, plain.cs_start, plain.cs_end))

    def test_relocation(self):
        # Only relocated words differ between two bases, each by the difference of the bases.
        low, high = (read_object(WORK.convert(SAMPLE), b) for b in BASES)
        delta = BASES[1] - BASES[0]
        text = WORK.convert(SAMPLE).decode('ascii')
        inner = len(re.findall(r'\+[0-9A-F]+', text))
        routine_disp = len(re.findall(r'/\w+', text))
        self.assertGreater(inner, 10)
        # Inner addresses move up by delta; routine displacements move down by delta.
        diffs = []
        for at in range(low.size - 3):
            a = struct.unpack_from('<I', low.image, at)[0]
            b = struct.unpack_from('<I', high.image, at)[0]
            diffs.append((b - a) & 0xFFFFFFFF)
        self.assertEqual(sum(d == delta for d in diffs), inner)
        self.assertEqual(sum(d == (-delta & 0xFFFFFFFF) for d in diffs), routine_disp)


class Conventions(unittest.TestCase):
    """The macros give the compiled-code conventions and the tables the descriptor names."""

    ENTRY = re.compile(rb'\x64\x8B\x35\x18\x00\x00\x00\x55\x33\xED\x8D\xB6(.)\x0E\x00\x00'
                       rb'\x0B\x2E\x0F\x84....\x89\x45\x04\x8B\x45\x00\x89\x06', re.S)
    EXIT = re.compile(rb'\x64\x8B\x3D\x18\x00\x00\x00\x8D\xBF(.)\x0E\x00\x00\x8B\x65\x00\x8B\x0F'
                      rb'\x8B\xF5\x5D\x89\x0E\x89\x37\xC3', re.S)

    @classmethod
    def setUpClass(cls):
        cls.base = BASES[1]
        cls.r = read_object(WORK.convert(SAMPLE), cls.base)

    def word(self, address):
        return struct.unpack_from('<I', self.r.image, address - self.base)[0]

    def counted(self, address):
        n = struct.unpack_from('<H', self.r.image, address - self.base)[0]
        at = address - self.base + 2
        return self.r.image[at:at + 2 * n].decode('utf-16-le')

    def eh_table(self):
        return [(self.word(a), self.word(a + 4)) for a in range(self.r.eh_start, self.r.eh_end, 8)]

    def test_procedures(self):
        # (label, class k, FunctionNameCell text or None for 0, automatic EH entries)
        eh = self.eh_table()
        for label, k, display, auto in (('main', 5, 'main', True), ('leaf', 6, None, False),
                                        ('show', 7, 'sample.show', True)):
            with self.subTest(label=label):
                at = self.r.labels[label]
                start = self.base + at
                self.assertEqual(at % 64, 0)
                m = self.ENTRY.match(self.r.image, at)
                self.assertIsNotNone(m)
                self.assertEqual(m.group(1)[0], 0x7C + 4 * k)
                # The slow path calls the allocator of the class and comes back behind the jz.
                slow = at + 24 + struct.unpack_from('<i', self.r.image, at + 20)[0]
                self.assertEqual(self.r.image[slow], 0xE8)
                target = self.base + slow + 5 + struct.unpack_from('<i', self.r.image, slow + 1)[0]
                self.assertEqual(target, ADDRESSES['RTSAllocateARBuddy%X' % (0x101 + k)])
                if self.r.image[slow + 5] == 0xEB:
                    back = slow + 7 + struct.unpack_from('<b', self.r.image, slow + 6)[0]
                else:
                    self.assertEqual(self.r.image[slow + 5], 0xE9)
                    back = slow + 10 + struct.unpack_from('<i', self.r.image, slow + 6)[0]
                self.assertEqual(back, at + 24)
                # The link cell store follows the entry sequence.
                self.assertEqual(self.r.image[at + 32:at + 35], b'\x89\x65\x00')
                cell = self.word(start - 4)
                self.assertEqual(cell and self.counted(cell), display or 0)
                # The entry's EH stretches: before the push, until the record is off its free
                # list, until the link cell is stored, then the frame release; and the slow path.
                expected = [(start, ADDRESSES['RTSPopNGotoEH100']),
                            (start + 8, ADDRESSES['RTSAllocateARBuddyAbort']),
                            (start + 32, ADDRESSES['RTSTransitionToNewARAbort%X' % (0x100 + k)]),
                            (start + 35, ADDRESSES['RTSCleanupARAndPropagate%X' % (0x100 + k)]),
                            (self.base + slow, ADDRESSES['RTSAllocateARBuddyAbort'])]
                for entry in expected:
                    self.assertEqual(entry in eh, auto, entry)
        # Every exit sequence: the class of its procedure, the EH entries behind the pop and the ret.
        exits = [(m.start(), m.group(1)[0]) for m in self.EXIT.finditer(self.r.image)]
        self.assertEqual([d for _, d in exits], [0x7C + 4 * k for k in (5, 6)])
        main_exit = self.base + exits[0][0]
        self.assertIn((main_exit + 21, ADDRESSES['RTSPopNGotoEH100']), eh)
        self.assertIn((main_exit + 26, ADDRESSES['RTSCleanupARAndPropagate105']), eh)
        self.assertFalse([e for e in eh if self.base + exits[1][0] < e[0] < self.base + exits[1][0] + 64])

    def test_descriptor_and_tables(self):
        r = self.r
        self.assertEqual(r.entry, self.base + r.labels['main'])
        self.assertEqual(r.descriptor + 20, r.size)
        self.assertEqual(r.cs_end, self.base + r.descriptor)
        # EH: three reserved entries, the declared ones, three reserved with the 0xFFFFFFFF end.
        eh = self.eh_table()
        self.assertEqual(len(eh), 6 + 14)
        self.assertEqual([pc for pc, _ in eh[-3:]], [0xFFFFFFFF] * 3)
        pcs = [pc for pc, _ in eh[3:-3]]
        self.assertEqual(pcs, sorted(pcs))
        main, show = self.base + r.labels['main'], self.base + r.labels['show']
        # The declared region with its own handler, then the frame release again.
        here = eh.index((main + 35, ADDRESSES['RTSCleanupARAndPropagate105']))
        self.assertEqual(eh[here + 1], (main + 0x2D, self.base + r.labels['handler']))
        self.assertEqual(eh[here + 2], (main + 0x34, ADDRESSES['RTSCleanupARAndPropagate105']))
        region = self.base + r.labels['region']
        cs = [tuple(self.word(a + i) for i in range(0, 16, 4)) for a in range(r.cs_start, r.cs_end, 16)]
        self.assertEqual(cs, [(main, region, 0x100, 0),
                              (region, self.base + r.labels['region_end'], 0x800, region)])
        # LineTable then FileNameTable.
        lines = [(self.word(a), self.word(a + 4)) for a in range(r.lines, r.files, 8)]
        self.assertEqual([w >> 16 for _, w in lines], [1, 1, 1, 1, 0])
        self.assertEqual([w & 0xFFFF for _, w in lines], [4, 5, 6, 7, 10])
        self.assertEqual(lines[0][0], main + 35)
        self.assertEqual(lines[2][0], self.base + r.labels['done'])
        files, at = [], r.files
        while struct.unpack_from('<H', r.image, at - self.base)[0] != 0xFFFF:
            files.append(self.counted(at))
            at += 2 + 2 * len(files[-1])
        self.assertEqual(files, ['sample.mv', 'lib.mv'])
        # The inner references of the code and the data.
        self.assertEqual(self.counted(self.base + r.labels['message']), 'Hi!')


PROGRAM_HEAD = '#include "m0b.inc"\n        SOURCE_FILE "t.mv"\n        PROC main, 5\n'
PROGRAM_TAIL = '        RETURN\n        PROGRAM_END main\n'


class Refused(unittest.TestCase):
    """What the format cannot express, or a test program gets wrong, is refused clearly."""

    CASES = [
        # (what, body inserted into a minimal program (None: the whole text), message pattern)
        ('unknown routine name', '        call RTSNoSuchRoutine\n',
         r'unknown routine name: RTSNoSuchRoutine \(at 0x[0-9a-f]+\)'),
        ('two unknown names', '        call RTSYield2\n        mov eax, offset Helper\n',
         r'unknown routine names: RTSYield2 \(at 0x[0-9a-f]+\), Helper \(at 0x[0-9a-f]+\)'),
        ('name in the wrong case', '        call rtsyield\n', r'unknown routine name: rtsyield'),
        ('offset from a routine', '        mov eax, offset RTSFPUStandardMode + 2\n',
         r'RTSFPUStandardMode at 0x[0-9a-f]+\+2: a routine can only be referenced'),
        ('16-bit reference', '        .short main\n', r'relocation type 0x[0-9a-f]+ for .*cannot be expressed'),
        ('data section', '        .data\n        .long 1\n        .text\n',
         r'section \.data is not empty'),
        ('bss section', '        .lcomm buffer, 16\n', r'section \.bss is not empty'),
        ('no descriptor', '#include "m0b.inc"\n        PROC main, 5\n        RETURN\n',
         r'no program descriptor'),
        ('code after the descriptor', PROGRAM_HEAD + PROGRAM_TAIL + '        .text 9\n        nop\n',
         r'after the program descriptor'),
        ('EH entries out of order', '1:      nop\n2:      nop\n        EH_ENTRY 2b, RTSYield\n'
         '        EH_ENTRY 1b, RTSYield\n', r'EH table entries are not sorted'),
        ('CS entries out of order', '1:      nop\n2:      nop\n        CS_ENTRY 2b, 2b, 0, 0\n'
         '        CS_ENTRY 1b, 2b, 0, 0\n', r'CS table entries are not sorted'),
        ('line entries out of order', '1:      nop\n        LINE 3\n        .text 3\n'
         '        .long 1b, 2\n        .text 0\n', r'line table entries are not sorted'),
        ('large alignment', '        .balign 512\n', r'512-byte alignment'),
    ]

    def test_cases(self):
        for what, body, pattern in self.CASES:
            with self.subTest(what=what):
                text = body if body.startswith('#include') else PROGRAM_HEAD + body + PROGRAM_TAIL
                obj = WORK.assemble(text, name='refused')
                out = os.path.join(WORK.dir, 'refused.m0b')
                with open(out, 'w') as f:
                    f.write('stale')
                p = run('--names', NAMES_FILE, '-o', out, obj)
                self.assertEqual(p.returncode, 1)
                self.assertRegex(p.stderr, r'^m0bconv: error: .*' + pattern)
                self.assertFalse(os.path.exists(out))

    def test_not_an_object(self):
        with open(SAMPLE, 'rb') as f:
            sample = f.read()
        for what, data in (('empty', b''), ('text', b'^13\r\n@0\r\n' * 4),
                           ('cut short', sample[:300])):
            with self.subTest(what=what):
                path = os.path.join(WORK.dir, 'bad.o')
                with open(path, 'wb') as f:
                    f.write(data)
                p = run('--names', NAMES_FILE, '-o', os.path.join(WORK.dir, 'bad.m0b'), path)
                self.assertEqual(p.returncode, 1)
                self.assertRegex(p.stderr, r'^m0bconv: error: .*(COFF|beyond)')

    def test_bad_options(self):
        for args in (['--style', 'fancy'], ['--encoding', 'utf8']):
            with self.subTest(args=args):
                p = run('--names', NAMES_FILE, *args, '-o', os.path.join(WORK.dir, 'x.m0b'), SAMPLE)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn('invalid choice', p.stderr)


if __name__ == '__main__':
    unittest.main()
