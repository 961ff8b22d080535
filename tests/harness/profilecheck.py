#!/usr/bin/env python3
"""Reads a stack-trace profile file and checks its parts; optional checks of what it counts.

    profilecheck.py FILE.std OBJECT [checks...]

OBJECT is the object file name that the first line must carry.  Checks:
    --samples N             the total is N
    --node FILE LINE        some node has this key
    --no-node FILE LINE     no node has this key
    --hot LINE              the leaves of this line (file 0) count more than those of any other
    --callers LEAF A B R    the leaves of line LEAF below callers of lines A and B count in the
                            ratio R within 20%
    --min-depth N           some node lies N levels deep
"""
import sys

NODE = ('Depth', 'Count', 'NodeP', 'ParentP', 'Line', 'File', 'FnLine')


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


def parse(data, obj):
    need(data.endswith(b'\r\n'), 'the file does not end with a line end')
    text = data.decode('latin-1')
    head, sep, tree = text.partition('STACK TRACE SAMPLES ')
    need(sep, 'no "STACK TRACE SAMPLES" part')
    lines = head.split('\r\n')
    need(lines[-1] == '', 'the samples part does not begin a line')
    lines.pop()
    at = 0

    def take(prefix):
        nonlocal at
        need(at < len(lines), f'missing line "{prefix}"')
        line = lines[at]
        need(line.startswith(prefix), f'line {at + 1}: expected "{prefix}", got "{line}"')
        at += 1
        return line[len(prefix):]

    need(take('STACK TRACE: ') == obj, 'the first line does not name the object file')
    need(take('VERSION ') == '1', 'version is not 1')
    need(take('') == '', 'the third line is not empty')
    need(int(take('nCPUS ')) >= 1, 'no workers')

    def numbered(title, check_row=None):
        n = int(take(title + ' '))
        numbers = []
        for i in range(n):
            num, colon, rest = lines[at].partition(': ') if at < len(lines) else ('', '', '')
            need(colon and num.isdigit(), f'{title}: row {i} is "{lines[at] if at < len(lines) else ""}"')
            numbers.append(int(num))
            if check_row:
                check_row(i, int(num), rest)
            take(num + ': ')
        return numbers

    files = numbered('FILENAMES', lambda i, num, rest: need(num == i, 'FILENAMES not numbered in order'))
    ff = numbered('FOREIGN FUNCTIONS', lambda i, num, rest: need(rest != '', 'a foreign function without name'))
    need(ff == sorted(ff) and len(set(ff)) == len(ff), 'foreign functions not in ascending order')
    need(numbered('RTSNAMES', lambda i, num, rest: need(num == i and rest.startswith('RTS: '), 'bad RTSNAMES row'))
         == list(range(107)), 'not 107 RTSNAMES')
    need(at == len(lines), f'unexpected line {at + 1}: "{lines[at] if at < len(lines) else ""}"')

    digits = len(tree) - len(tree.lstrip('0123456789'))
    need(digits > 0, 'the sample total is not a number')
    total = int(tree[:digits])
    body = tree[digits:]
    need(body.endswith('\r\n'), 'the file does not end with its newline')
    body = body[:-2]
    root = {'NodeP': None, 'Depth': -1, 'children': [], 'Count': total}
    stack = [root]
    pos = 0
    nodes = []
    while pos < len(body):
        if body.startswith(')', pos):
            need(len(stack) > 1, 'unbalanced ")"')
            stack.pop()
            pos += 1
            continue
        need(body.startswith('\r\n( ', pos), f'a node record does not begin at {pos}: {body[pos:pos + 40]!r}')
        end = body.find(' ', body.index('FnLine ', pos) + 7)
        need(end > 0, 'a node record without FnLine')
        words = body[pos + 4:end].split(' ')
        need(len(words) == 2 * len(NODE) and tuple(words[0::2]) == NODE, f'bad node record {words}')
        node = {k: int(v, 16 if k in ('NodeP', 'ParentP') else 10) for k, v in zip(words[0::2], words[1::2])}
        node['children'] = []
        parent = stack[-1]
        need(node['Depth'] == parent['Depth'] + 1, f'depth {node["Depth"]} below depth {parent["Depth"]}')
        if parent['NodeP'] is not None:
            need(node['ParentP'] == parent['NodeP'], 'ParentP is not the enclosing node')
        node['parent'] = parent
        parent['children'].append(node)
        nodes.append(node)
        stack.append(node)
        pos = end + 1
    need(len(stack) == 1, 'unclosed node records')
    first = root['children']
    need(sum(n['Count'] for n in first) == total, 'the first level does not add up to the total')
    keys = [n['File'] << 16 | n['Line'] for n in first]
    need(keys == sorted(keys, reverse=True) and len(set(keys)) == len(keys), 'first level not in descending key order')
    need(len({n['ParentP'] for n in first}) <= 1, 'first-level nodes with different parents')
    for n in nodes:
        need(n['Count'] > 0, 'a node of count 0 was written')
        kids = [c['Count'] for c in n['children']]
        need(sum(kids) <= n['Count'], 'children count more than their parent')
        need(kids == sorted(kids, reverse=True), 'children not in descending count order')
    return {'total': total, 'nodes': nodes, 'files': files}


def main(argv):
    path, obj, *checks = argv
    with open(path, 'rb') as f:
        p = parse(f.read(), obj)
    nodes = p['nodes']
    leaves = [n for n in nodes if not n['children']]
    i = 0
    while i < len(checks):
        c = checks[i]
        if c == '--samples':
            need(p['total'] == int(checks[i + 1]), f'total {p["total"]}, expected {checks[i + 1]}')
            i += 2
        elif c == '--node':
            f, line = int(checks[i + 1]), int(checks[i + 2])
            need(any(n['File'] == f and n['Line'] == line for n in nodes), f'no node File {f} Line {line}')
            i += 3
        elif c == '--no-node':
            f, line = int(checks[i + 1]), int(checks[i + 2])
            need(not any(n['File'] == f and n['Line'] == line for n in nodes), f'a node File {f} Line {line}')
            i += 3
        elif c == '--hot':
            line = int(checks[i + 1])
            by_line = {}
            for n in leaves:
                if n['File'] == 0:
                    by_line[n['Line']] = by_line.get(n['Line'], 0) + n['Count']
            need(by_line and max(by_line, key=by_line.get) == line, f'the hottest leaf lines are {by_line}')
            i += 2
        elif c == '--callers':
            leaf, a, b, r = (int(x) for x in checks[i + 1:i + 5])
            count = {a: 0, b: 0}
            for n in nodes:
                if n['File'] == 0 and n['Line'] == leaf and n['parent'].get('Line') in count:
                    count[n['parent']['Line']] += n['Count']
            need(count[b] > 0, f'no samples below line {b}')
            ratio = count[a] / count[b]
            need(abs(ratio - r) <= 0.2 * r, f'caller ratio {count[a]}:{count[b]} is not {r}:1 within 20%')
            i += 5
        elif c == '--min-depth':
            depth = max((n['Depth'] for n in nodes), default=-1)
            need(depth >= int(checks[i + 1]), f'deepest node at depth {depth}')
            i += 2
        else:
            raise SystemExit(f'unknown check {c}')


if __name__ == '__main__':
    try:
        main(sys.argv[1:])
    except (Bad, OSError, ValueError) as e:
        print(e)
        sys.exit(1)
