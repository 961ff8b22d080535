#!/bin/sh
# Runs a command on a virtual display of its own, in the display prefix:
#   ondisplay.sh PREFIX command [arguments]     (for example: wine program.exe)
# The display tests hold one lock, so the prefix's processes are all this test's: when the
# command ends they are ended with the prefix's server, so that the next test starts its
# desktop afresh on its own display.
WINEPREFIX="$1"
export WINEPREFIX
shift
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c '"$@"; s=$?; wineserver -k; exit $s' ondisplay "$@"
