#!/usr/bin/env python3
"""Checks the trace of the team stress program, its standard output (.stdout in the case
directory):

    teamtrace.py ROUNDS

Each round prints the tag of the member that raises ("RTSSpawnGranuleEH"), the aborts ("A!") of
the two members that wait beside it, then at least five aborts of the members drafted while the
team is aborted.  A drafted member that the abort finds still queued ends by the abort at its
start and prints the tag as well, after its own abort and before the round's wait ends; so the
last part of a round is an abort followed by aborts and tags in any mix.  The output ends with
"rounds +ROUNDS faults +0" and a line end.  An abort that finds a member running an ordinary
function on its worker's Windows stack is reported by the system's own line ("InterruptParent11a:
..."), which may fall anywhere in the trace; such lines are taken out before the check.
"""
import re
import sys

TAG, ABORT = 'RTSSpawnGranuleEH', 'A!'
RAISER_ABORTS, DRAFTED_ABORTS = 2, 5


def ends_of_round(tokens, i):
    """The token indices where a round that starts at i may end."""
    if tokens[i:i + 1 + RAISER_ABORTS] != ['T'] + ['A'] * RAISER_ABORTS:
        return
    j = i + 1 + RAISER_ABORTS
    if tokens[j:j + 1] != ['A']:
        return
    aborts = 0
    while j < len(tokens):
        if tokens[j] == 'A':
            aborts += 1
        j += 1
        if aborts >= DRAFTED_ABORTS and (j == len(tokens) or tokens[j] == 'T'):
            yield j


NATIVE_STACK_ABORT = re.compile(r'InterruptParent11a: Trying to abort PC = [0-9a-f]+ while using Windows stack '
                                r'[0-9a-f]+ when propagating exception on threadID \d+ grain [0-9a-f]+\r?\n')


def check(text, rounds):
    text = NATIVE_STACK_ABORT.sub('', text)
    tail = f'rounds +{rounds} faults +0\r\n'
    if not text.endswith(tail):
        return f'the output does not end with {tail!r}: {text[-60:]!r}'
    body = text[:-len(tail)]
    if not re.fullmatch(f'(?:{TAG}|{ABORT})*', body):
        return f'the trace holds something other than tags and aborts: {body[:200]!r}'
    tokens = ['T' if t == TAG else 'A' for t in re.findall(f'{TAG}|{ABORT}', body)]
    # The token indices where a prefix of whole rounds may end, one round more each pass.
    at = {0}
    for k in range(rounds):
        at = {j for i in at if i < len(tokens) for j in ends_of_round(tokens, i)}
        if not at:
            return f'the trace does not split into {rounds} rounds (none fits as round {k + 1}): {body[:200]!r}'
    if len(tokens) not in at:
        return f'the trace holds more than {rounds} rounds'
    return None


def main(argv):
    rounds = int(argv[0])
    with open('.stdout', 'rb') as f:
        why = check(f.read().decode('latin-1'), rounds)
    if why:
        print(why)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
