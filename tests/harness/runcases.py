#!/usr/bin/env python3
"""End-to-end case runner: runs Windows programs under Wine and compares exact bytes and status.

A case table (tests/e2e/*.cases) holds cases separated by `case:` lines:

    # comment
    case: usage text for run ?
    cmd: ?                       command-line tail after the program name, verbatim
    program: run                 executable in the build directory (default run)
    status: 0                    full 32-bit exit status, read on the Windows side
    timeout: 20                  seconds (default 30)
    ctrlbreak: NAME              the program runs in a console process group of its own and gets
                                 a CTRL-BREAK half a second after it has created the file NAME
    repeat: 20                   runs the case that many times, each in a fresh directory; it
                                 fails at the first run that does not fit
    stdin: text\\n                standard input (escapes below); default empty
    input NAME: bytes            a file created in the case's directory before the run
    output NAME: bytes           a file that must exist afterwards with exactly these bytes
    check: SCRIPT ARGS           after the run, tests/harness/SCRIPT runs in the case's directory
                                 with ARGS (split at blanks); a status other than 0 fails the
                                 case with the script's output
    stdout:                      expected standard output, one entry a line:
    | text                       the line, then CR LF (a line ending in a lone \\ has no line end)
    ~ regex                      one line (without CR LF) that matches the regex
    *                            any number of lines
    stderr:                      the same for standard error

    @ NAME                       the lines of a block defined earlier in the table with
                                 `block: NAME` followed by | ~ * lines

A case may run once per value of `each: A | B | C`: {each} in cmd stands for the value, and the
case's name gets the value appended.

Values take the escapes \\n \\r \\t \\\\ \\xHH \\uHHHH (UTF-8), or are a Python expression after
`py:` giving str or bytes (for long or generated data).  After `| ` one blank is dropped.
Each case runs in a fresh directory holding links to every converted test program, so a command
line just names `hello.m0b`.  {dir} in cmd stands for that directory's Windows path.
"""
import argparse
import concurrent.futures
import copy
import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        if i + 1 >= len(text):
            raise ValueError('lone backslash')
        e = text[i + 1]
        simple = {'n': b'\n', 'r': b'\r', 't': b'\t', '\\': b'\\', '0': b'\0', '"': b'"'}
        if e in simple:
            out += simple[e]
            i += 2
        elif e == 'x':
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif e == 'u':
            out += chr(int(text[i + 2:i + 6], 16)).encode('utf-8')
            i += 6
        else:
            raise ValueError('unknown escape \\' + e)
    return bytes(out)


def value(text):
    text = text.strip() if not text.startswith(' ') else text[1:]
    if text.startswith('py:'):
        v = eval(text[3:], {})  # our own test tables
        return v.encode('utf-8') if isinstance(v, str) else bytes(v)
    return unescape(text)


class Case:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.cmd = ''
        self.program = 'run'
        self.status = 0
        self.timeout = 30.0
        self.stdin = b''
        self.inputs = {}
        self.outputs = {}
        self.expect = {'stdout': None, 'stderr': None}
        self.each = None
        self.repeat = 1
        self.ctrlbreak = None
        self.checks = []


def parse(path):
    cases = []
    blocks = {}
    cur = None
    stream = None
    with open(path, encoding='utf-8') as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip('\n')
            where = f'{path}:{n}'
            if stream and line[:1] in ('|', '~', '*', '@'):
                kind = line[0]
                body = line[2:] if line[1:2] == ' ' else line[1:]
                if kind == '@':
                    if body.strip() not in blocks:
                        raise SystemExit(f'{where}: no block "{body.strip()}" defined before')
                    target.extend(blocks[body.strip()])
                else:
                    target.append((kind, body, where))
                continue
            stream = None
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            key, sep, rest = line.partition(':')
            if not sep:
                raise SystemExit(f'{where}: expected "key: value"')
            key = key.strip()
            if key == 'block':
                stream = 'block'
                target = blocks.setdefault(rest.strip(), [])
                continue
            if key == 'case':
                cur = Case(rest.strip(), where)
                cases.append(cur)
                continue
            if cur is None:
                raise SystemExit(f'{where}: "{key}" before the first case')
            if key == 'cmd':
                cur.cmd = rest[1:] if rest.startswith(' ') else rest
            elif key == 'program':
                cur.program = rest.strip()
            elif key == 'status':
                cur.status = int(rest.strip(), 0)
            elif key == 'timeout':
                cur.timeout = float(rest.strip())
            elif key == 'repeat':
                cur.repeat = int(rest.strip(), 0)
            elif key == 'ctrlbreak':
                cur.ctrlbreak = rest.strip()
            elif key == 'stdin':
                cur.stdin = value(rest)
            elif key.startswith('input '):
                cur.inputs[key[6:].strip()] = value(rest)
            elif key.startswith('output '):
                cur.outputs[key[7:].strip()] = value(rest)
            elif key == 'check':
                cur.checks.append(rest.split())
            elif key == 'each':
                cur.each = [v.strip() for v in rest.split('|')]
            elif key in ('stdout', 'stderr'):
                stream = key
                cur.expect[key] = []
                target = cur.expect[key]
            else:
                raise SystemExit(f'{where}: unknown key "{key}"')
    return [c for case in cases for c in expand(case)]


def expand(case):
    if case.each is None:
        return [case]
    out = []
    for v in case.each:
        c = copy.copy(case)
        c.name = f'{case.name} [{v}]'
        c.cmd = case.cmd.replace('{each}', v)
        c.each = None
        out.append(c)
    return out


def windows_path(p):
    return 'Z:' + os.path.abspath(p).replace('/', '\\')


def match(expect, actual):
    """Return None when actual bytes fit the expectation, else a description of the first misfit."""
    if expect is None:
        return None
    exact = all(kind == '|' for kind, _, _ in expect)
    if exact:
        want = b''
        for _, body, where in expect:
            if body.endswith('\\') and not body.endswith('\\\\'):
                want += unescape(body[:-1])
            else:
                want += unescape(body) + b'\r\n'
        if want == actual:
            return None
        return f'expected {want!r}\n      got {actual!r}'
    lines = actual.split(b'\r\n')
    if lines and lines[-1] == b'':
        lines.pop()

    @functools.lru_cache(maxsize=None)
    def fits(i, j):
        if i == len(expect):
            return j == len(lines)
        kind, body, _ = expect[i]
        if kind == '*':
            return any(fits(i + 1, k) for k in range(j, len(lines) + 1))
        if j >= len(lines):
            return False
        if kind == '|':
            ok = lines[j] == unescape(body)
        else:
            ok = re.fullmatch(body.encode('utf-8'), lines[j]) is not None
        return ok and fits(i + 1, j + 1)

    if fits(0, 0):
        return None
    return 'lines do not fit the pattern\n      got ' + '\n          '.join(repr(l) for l in lines)


def run_case(case, args):
    for k in range(case.repeat):
        _, problems = run_once(case, args)
        if problems:
            if case.repeat > 1:
                problems.insert(0, f'run {k + 1} of {case.repeat}:')
            return case, problems
    return case, []


def run_once(case, args):
    d = tempfile.mkdtemp(prefix='case-', dir=args.work)
    try:
        if os.path.isdir(args.programs):
            for f in os.listdir(args.programs):
                os.symlink(os.path.join(args.programs, f), os.path.join(d, f))
        for name, data in case.inputs.items():
            with open(os.path.join(d, name), 'wb') as f:
                f.write(data)
        exe = os.path.join(args.build, case.program + '.exe')
        tail = case.cmd.replace('{dir}', windows_path(d))
        # The program is named as a user types it; Windows finds it beside the wrapper.
        first = windows_path(exe) if args.fullpath else case.program
        env = dict(os.environ)
        env['CASE_CMDLINE'] = first + (' ' + tail if tail else '')
        status_file = os.path.join(d, '.status')
        env['CASE_STATUS_FILE'] = windows_path(status_file)
        env['CASE_TIMEOUT_MS'] = str(int(case.timeout * 1000))
        env.pop('CASE_CTRL_BREAK_FILE', None)
        if case.ctrlbreak:
            env['CASE_CTRL_BREAK_FILE'] = case.ctrlbreak
        # The outputs go to files, and the run ends when the wrapper ends: a process that the
        # program started and that outlives it (Wine's desktop process, started again by
        # whichever program first needs the desktop after it went idle) keeps the program's
        # error stream open, and a pipe would not end before that process does.
        out_path, err_path = os.path.join(d, '.stdout'), os.path.join(d, '.stderr')
        with open(out_path, 'wb') as out, open(err_path, 'wb') as err:
            p = subprocess.Popen(['wine', args.wrapper], stdin=subprocess.PIPE, stdout=out,
                                 stderr=err, cwd=d, env=env)
            try:
                p.communicate(input=case.stdin, timeout=case.timeout + 30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                return case, ['wrapper hung past the timeout']
        with open(out_path, 'rb') as f:
            p.stdout = f.read()
        with open(err_path, 'rb') as f:
            p.stderr = f.read()
        problems = []
        try:
            with open(status_file) as f:
                status = f.read().strip()
        except OSError:
            status = 'missing (wrapper failed: ' + p.stderr.decode('utf-8', 'replace') + ')'
        if status != str(case.status & 0xFFFFFFFF):
            problems.append(f'status: expected {case.status}, got {status}')
        for stream, actual in (('stdout', p.stdout), ('stderr', p.stderr)):
            why = match(case.expect[stream], actual)
            if why:
                problems.append(f'{stream}: {why}')
        for name, want in case.outputs.items():
            try:
                with open(os.path.join(d, name), 'rb') as f:
                    got = f.read()
            except OSError:
                problems.append(f'file {name}: missing')
                continue
            if got != want:
                problems.append(f'file {name}: expected {want[:200]!r}, got {got[:200]!r}')
        for script, *rest in case.checks:
            path = os.path.join(os.path.dirname(os.path.abspath(__file__)), script)
            r = subprocess.run([sys.executable, path, *rest], cwd=d, capture_output=True, text=True)
            if r.returncode != 0:
                problems.append(f'check {script}: {(r.stdout + r.stderr).strip()}')
        return case, problems
    finally:
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)


def warm_up():
    # Wine's server and its service processes outlive the program that started them and keep
    # its standard handles open; start them here on null handles, so that a case's output pipe
    # ends when its program ends.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(['wineserver', '-p60'], **quiet)
    subprocess.run(['wine', 'cmd', '/c', 'exit'], **quiet)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', required=True, help='build directory with the .exe files')
    ap.add_argument('--wrapper', required=True, help='statuswrap.exe')
    ap.add_argument('--programs', required=True, help='directory of converted test programs')
    ap.add_argument('--jobs', type=int, default=8)
    ap.add_argument('--keep', action='store_true', help='keep the case directories')
    ap.add_argument('--fullpath', action='store_true', help='name the program by its full path')
    ap.add_argument('--only', help='run only cases whose name contains this')
    ap.add_argument('tables', nargs='+')
    args = ap.parse_args()
    args.wrapper = os.path.abspath(args.wrapper)
    args.build = os.path.abspath(args.build)
    # The case directories lie in the build directory, out of reach of what cleans /tmp.
    os.makedirs(os.path.join(args.build, 'e2e-work'), exist_ok=True)
    args.work = tempfile.mkdtemp(prefix='e2e-', dir=os.path.join(args.build, 'e2e-work'))
    args.programs = os.path.abspath(args.programs)
    # By hand as under CTest: the build's own prefix, never the user's.
    os.environ.setdefault('WINEPREFIX', os.path.join(args.build, 'wineprefix'))
    os.environ.setdefault('WINEDEBUG', '-all')
    cases = [c for t in args.tables for c in parse(t)]
    if args.only:
        cases = [c for c in cases if args.only in c.name]
    warm_up()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for case, problems in pool.map(lambda c: run_case(c, args), cases):
            if problems:
                failed += 1
                print(f'FAIL {case.name} ({case.where})')
                for p in problems:
                    print('   ', p)
            else:
                print(f'ok   {case.name}')
    if not args.keep:
        shutil.rmtree(args.work, ignore_errors=True)
    print(f'{len(cases) - failed} passed, {failed} failed')
    return 1 if failed or not cases else 0


if __name__ == '__main__':
    sys.exit(main())
