#!/bin/sh
# Runs a Windows program on a virtual display of its own, in the display prefix:
#   ondisplay.sh PREFIX program.exe [arguments]
# It waits for the prefix's server to end, so that the next test starts its desktop afresh on
# its own display.
WINEPREFIX="$1"
export WINEPREFIX
shift
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c 'wine "$@"; s=$?; wineserver -w; exit $s' ondisplay "$@"
