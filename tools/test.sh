#!/usr/bin/env bash
# Sets up, builds and runs every test:  tools/test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
tools/setup.sh "$BUILD"
tools/build.sh "$BUILD"
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Start Wine's server and services on null handles: they outlive the programs that start them
# and would hold a test's output pipe open.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# A test that fails is run once more: the stress cases of the scheduler, the clock
# tick and the pipes share the processors with every other test, and a run that loses its time
# slice to the rest of the suite can miss its timeout. A test that fails twice fails the run.
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2)
