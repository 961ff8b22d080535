#!/usr/bin/env bash
# Sets up, builds, and runs the example program and an example conversion:  tools/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
tools/setup.sh "$BUILD"
tools/build.sh "$BUILD"
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT

echo "== wine $BUILD/run.exe -E $BUILD/examples/hello.m0b"
status=0
wine "$BUILD/run.exe" -E "$BUILD/examples/hello.m0b" || status=$?
echo "(exit status $status)"

echo "== wine $BUILD/uniflat.exe examples/uniflat-example.txt $BUILD/uniflat-example.latin1"
wine "$BUILD/uniflat.exe" examples/uniflat-example.txt "$BUILD/uniflat-example.latin1"
echo "== converted text (ISO 8859-1, shown here in UTF-8):"
iconv -f ISO-8859-1 -t UTF-8 "$BUILD/uniflat-example.latin1"
