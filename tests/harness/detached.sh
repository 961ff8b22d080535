#!/bin/sh
# Runs a command with its standard output and error in files, and copies them out when the
# command ends.  A Wine program may start Wine's desktop process, which outlives it and keeps
# the program's error stream open while other programs use the desktop: a pipe to CTest would
# stay open until then, and the test would seem to run on.
out=$(mktemp) err=$(mktemp)
"$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
